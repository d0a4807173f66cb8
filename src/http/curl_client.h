// The libcurl implementation of HTTPClient, driven through the multi interface by our own loop
// on a transfer thread of each request's, so that a cancelled context wakes it at once and aborts
// the transfer; the calling thread reads the body from a byte ring.
#pragma once

#include <memory>
#include <string>

#include "http/http_client.h"

namespace kitbag::http {

// How a libcurl client connects. Every client connects directly (proxy settings of the
// environment are ignored), speaks HTTP/1.1 only, has no time limits, asks for gzip and decodes
// it, and follows at most 10 redirects in a row.
struct CurlClientConfig {
  // Verify the server's certificate and host name.
  bool verifyPeer = true;
  // A CA bundle to verify against instead of the system's trust store; empty for the system
  // store.
  std::string caFile = {};
};

// A client with `config`; each request is one transfer of its own.
std::shared_ptr<HTTPClient> newCurlClient(const CurlClientConfig& config);

}  // namespace kitbag::http
