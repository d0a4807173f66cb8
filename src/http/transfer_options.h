// Every libcurl option of a transfer, set on its easy handle. A transfer connects directly (an
// empty proxy also overrides the environment's proxy variables), speaks HTTP/1.1 over http or
// https only, never continues over plain HTTP what started on HTTPS, follows at most 10 redirects
// and has no time limit. It asks for gzip but leaves the body as sent: the content decoding
// inflates it, so the zlib that libcurl links for its own decoders stays unused. It sets
// CURLOPT_QUICK_EXIT, so that a cancelled transfer is removed without waiting for libcurl's
// resolver thread (a name server that never answers would hold it for the resolver's whole
// timeout); a lookup under way then ends with the process. The first option that cannot be set is
// the failure and names itself, so that a libcurl build says what it lacks.
#pragma once

#include <curl/curl.h>

#include "core/error.h"
#include "http/curl_client.h"
#include "http/http_client.h"

namespace kitbag::http {

// Where libcurl reports to the transfer.
struct TransferCallbacks {
  char* errorBuffer;  // of CURL_ERROR_SIZE bytes
  curl_write_callback onWrite;
  curl_write_callback onHeader;
  curl_ssl_ctx_callback onTlsContext;
  void* transfer;  // the write and header callbacks' data
  void* tls;       // the TLS context callback's data
};

// Sets every option of `request`'s transfer on `easy`, which reports to `callbacks`.
Status setTransferOptions(CURL* easy, const CurlClientConfig& config, const Request& request,
                          const TransferCallbacks& callbacks);

}  // namespace kitbag::http
