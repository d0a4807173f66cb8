// The benchmark's stand-in for `kitbag make binaries`: one DownloadAndExtract call, verifying
// the server against the benchmark's CA, so that it does what the peers do and nothing else.
// Usage: bench_download URL DEST CA-FILE
#include <cstdio>

#include "archiver/archiver.h"
#include "archiver/curl_client.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL DEST CA-FILE\n", argv[0]);
    return 2;
  }
  kitbag::Context ctx;
  auto client = kitbag::archiver::NewCurlClient({.verifyPeer = true, .caFile = argv[3]});
  const kitbag::Status st = kitbag::archiver::DownloadAndExtract(
      ctx, argv[1], argv[2], {[client](kitbag::archiver::Options& o) { o.HTTPClient = client; }});
  if (st) {
    std::fprintf(stderr, "Error: %s\n", st->text().c_str());
    return 1;
  }
  return 0;
}
