// Undoing a response's content encoding: the HTTP client hands over the body as it was sent and
// gets back the body as it was meant. gzip is decoded by the archiver's own inflate stage.
#pragma once

#include <memory>
#include <string_view>

#include "core/context.h"
#include "stream/stream.h"

namespace kitbag::http {

// The decoded body of a response whose Content-Encoding header reads `encoding` (empty when it
// had none). No encoding (or "identity") gives `body` itself; "gzip" (or "x-gzip") gives a
// stream that inflates it, whose header, data and end are checked as it is read; any other
// encoding gives a stream whose first read fails, naming it. The result owns `body` and closes
// its decoder before it; gzip is inflated on a thread of its own, bound to `ctx`, and its
// output is shown to `tap` (when set) on another before the body ends.
std::unique_ptr<stream::ByteSource> decodeContent(Context& ctx,
                                                  std::unique_ptr<stream::ByteSource> body,
                                                  std::string_view encoding, stream::ByteSink* tap);

// Whether a body whose Content-Encoding header reads `encoding` is its own decoding.
bool isIdentityEncoding(std::string_view encoding);

}  // namespace kitbag::http
