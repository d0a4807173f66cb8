// How a TLS body's end is told from a cut: against a small Python server that frames the same
// GNU tar archive by Content-Length, by chunks or by the connection's end, cuts it on an entry
// boundary or inside an entry, and closes with or without the TLS close_notify alert. A body
// that ends with the connection is whole only when close_notify came; a cut between entries
// would otherwise pass for a short archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "archiver/archiver.h"
#include "archiver/curl_client.h"
#include "logger/default.h"
#include "testing/fd_capture.h"
#include "testing/files.h"
#include "testing/programs.h"
#include "testing/temp_dir.h"
#include "tls_framing_fixture.h"

namespace kitbag::archiver {
namespace {

namespace fs = std::filesystem;
using namespace kitbag::testing;

// Entry a (1000 bytes) takes blocks 0-2, b (2000 bytes) blocks 3-7, c (3000 bytes) from 8 on.
constexpr std::size_t kAfterB = 4096;
constexpr std::size_t kInsideC = kAfterB + 512 + 1000;

class TlsFramingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!missingPrograms({"python3", "openssl", "tar", "gzip"}).empty()) return;
    dir_ = new TempDir();
    const std::string src = *dir_ / "src";
    const std::string www = *dir_ / "www";
    fs::create_directories(src);
    fs::create_directories(www);
    writeFile(src + "/a", std::string(1000, 'a'));
    writeFile(src + "/b", std::string(2000, 'b'));
    writeFile(src + "/c", std::string(3000, 'c'));
    run({"tar", "--format=gnu", "-cf", www + "/t.tar", "a", "b", "c"}, src);
    // The same archive as two gzip members that meet right after b, for a gzip content
    // encoding cut on a member boundary.
    const std::string tar = readFile(www + "/t.tar");
    writeFile(src + "/head", tar.substr(0, kAfterB));
    writeFile(src + "/tail", tar.substr(kAfterB));
    run({"gzip", "-c", "-n", src + "/head"}, "", src + "/head.gz");
    run({"gzip", "-c", "-n", src + "/tail"}, "", src + "/tail.gz");
    memberBoundary_ = readFile(src + "/head.gz").size();
    writeFile(www + "/members.tar", readFile(src + "/head.gz") + readFile(src + "/tail.gz"));
    server_ = new TlsFramingServer(dir_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    KITBAG_NEED_PROGRAMS(missingPrograms({"python3", "openssl", "tar", "gzip"}));
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(server_->error(), "");
    ASSERT_EQ(readFile(*dir_ / "www/t.tar").size(), 10240u);
  }

  static TempDir* dir_;
  static TlsFramingServer* server_;
  static std::size_t memberBoundary_;
  TempDir out_;
  Context ctx_;
};

TempDir* TlsFramingTest::dir_ = nullptr;
TlsFramingServer* TlsFramingTest::server_ = nullptr;
std::size_t TlsFramingTest::memberBoundary_ = 0;

TEST_F(TlsFramingTest, ABodyIsCompleteOnlyWhenItsFramingSaysSo) {
  struct Case {
    std::string target;
    std::size_t cut;  // 0: the whole body
    bool ok;
    std::vector<std::string> files;  // what is extracted, whether or not it fails
    std::string reason = {};         // in the failure's text
  };
  const std::vector<std::string> all = {"a", "b", "c"};
  const std::vector<std::string> ab = {"a", "b"};
  const std::vector<Case> cases = {
      {"/length/t.tar", 0, true, all},
      {"/length/t.tar", kAfterB, false, ab, "bytes remaining"},
      {"/length/t.tar", kInsideC, false, all, "bytes remaining"},
      {"/chunked/t.tar", 0, true, all},
      {"/chunked/t.tar", kAfterB, false, ab, "outstanding read data"},
      {"/chunked/t.tar", kInsideC, false, all, "outstanding read data"},
      // Ended by the connection: a stop between entries is whole only with close_notify.
      {"/close/t.tar", kAfterB, false, ab, "without close_notify"},
      {"/close/t.tar", kInsideC, false, all, "without close_notify"},
      {"/notify/t.tar", kAfterB, true, ab},
      {"/notify/t.tar", kInsideC, false, all, "unexpected EOF"},
      // The archive's own end marker says it is whole; nothing after it is read.
      {"/close/t.tar", 0, true, all},
      {"/notify/t.tar", 0, true, all},
      // The same through a gzip content encoding, cut where one member ends.
      {"/close/members.tar?encoding=gzip", memberBoundary_, false, ab, "without close_notify"},
      {"/notify/members.tar?encoding=gzip", memberBoundary_, true, ab},
      {"/close/members.tar?encoding=gzip", 0, true, all},
  };
  auto client = newCurlClient({.verifyPeer = true, .caFile = server_->caFile()});
  int n = 0;
  for (const Case& c : cases) {
    std::string target = c.target;
    if (c.cut != 0) {
      target += (target.find('?') == std::string::npos ? "?cut=" : "&cut=") + std::to_string(c.cut);
    }
    SCOPED_TRACE(target);
    const std::string dest = out_ / std::to_string(n++);
    Status st;
    {
      FdCapture capture(1);
      st = DownloadAndExtract(ctx_, server_->url(target), dest,
                              {[client](Options& o) { o.HTTPClient = client; }});
    }
    if (c.ok) {
      EXPECT_FALSE(st) << st->text();
    } else {
      ASSERT_TRUE(st);
      EXPECT_EQ(st->text().rfind("failed to extract tar: ", 0), 0u) << st->text();
      EXPECT_NE(st->text().find(c.reason), std::string::npos) << st->text();
    }
    std::vector<std::string> found;
    if (fs::exists(dest)) {
      for (const auto& e : fs::directory_iterator(dest)) found.push_back(e.path().filename());
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.files);
    for (const std::string& f : found) {
      if (f == "c" && !c.ok) continue;  // cut inside: what arrived of it
      EXPECT_EQ(readFile(dest + "/" + f), std::string(f == "a"   ? 1000
                                                      : f == "b" ? 2000
                                                                 : 3000,
                                                      f[0]));
    }
  }
}

}  // namespace
}  // namespace kitbag::archiver
