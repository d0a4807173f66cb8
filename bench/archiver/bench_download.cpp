// The library benchmark program, measured beside `kitbag make binaries`: one DownloadAndExtract
// call at any URL (so a .tar.gz URL too), verifying the server against the benchmark's CA.
// With --status it goes the way make binaries goes, status line included when standard error
// is a terminal.
// Usage: bench_download [--status] URL DEST CA-FILE
#include <cstdio>
#include <string_view>

#include "archiver/archiver.h"
#include "cmd/make_binaries.h"
#include "http/curl_client.h"

int main(int argc, char** argv) {
  const bool status = argc > 1 && std::string_view(argv[1]) == "--status";
  if (status) --argc, ++argv;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s [--status] URL DEST CA-FILE\n", argv[0]);
    return 2;
  }
  kitbag::Context ctx;
  auto client = kitbag::http::newCurlClient({.verifyPeer = true, .caFile = argv[3]});
  const std::vector<kitbag::archiver::Option> opts = {
      [client](kitbag::archiver::Options& o) { o.HTTPClient = client; }};
  const kitbag::Status st = status
                                ? kitbag::cmd::downloadShowingStatus(ctx, argv[1], argv[2], opts)
                                : kitbag::archiver::DownloadAndExtract(ctx, argv[1], argv[2], opts);
  if (st) {
    std::fprintf(stderr, "Error: %s\n", st->text().c_str());
    return 1;
  }
  return 0;
}
