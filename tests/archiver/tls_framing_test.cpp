// How a TLS body's end is told from a cut: against a small Python server that frames the same
// GNU tar archive by Content-Length, by chunks or by the connection's end, cuts it on an entry
// boundary or inside an entry, and closes with or without the TLS close_notify alert. A body
// that ends with the connection is whole only when close_notify came; a cut between entries
// would otherwise pass for a short archive. The server also chooses the TLS records and TCP
// segments of a response and can hold the connection open after it: a download ends when the
// response does, not when the server lets go.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "archiver/archiver.h"
#include "http/curl_client.h"
#include "logger/default.h"
#include "testing/blocked_call.h"
#include "testing/fd_capture.h"
#include "testing/files.h"
#include "testing/programs.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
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

// What the thread spent on the processor, in seconds.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> found;
  if (fs::exists(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename());
  }
  std::sort(found.begin(), found.end());
  return found;
}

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
  auto client = http::newCurlClient({.verifyPeer = true, .caFile = server_->caFile()});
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

namespace kitbag::archiver {
namespace {

// Bodies libcurl does not frame end with the connection, whatever the head says about a length
// or a coding; a length libcurl cannot hold is refused before the body.
TEST_F(TlsFramingTest, OnlyTheFramingLibcurlEnforcesEndsABody) {
  struct Case {
    std::string target;
    bool ok;
    std::vector<std::string> files;
    std::string failure = {};  // in the failure's text
  };
  const std::string cut = "cut=" + std::to_string(kAfterB);
  const std::string length = "header=Content-Length:%20" + std::to_string(kAfterB);
  const std::string wholeLength = "header=Content-Length:%2010240";
  const std::string identity = "header=Transfer-Encoding:%20identity";
  const std::string overflow = "header=Content-Length:%2018446744073709551616";
  const std::string tooLong =
      "invalid response framing: Content-Length 18446744073709551616 is out of range";
  const std::string cutShort = "the TLS connection ended without close_notify";
  const std::vector<std::string> all = {"a", "b", "c"};
  const std::vector<std::string> ab = {"a", "b"};
  const std::vector<Case> cases = {
      // A length libcurl cannot hold is refused, cut or not, close_notify or not.
      {"/close/t.tar?" + cut + "&" + overflow, false, {}, tooLong},
      {"/notify/t.tar?" + overflow, false, {}, tooLong},
      {"/close/t.tar?" + cut + "&header=Content-Length:%209223372036854775808",
       false,
       {},
       "invalid response framing: Content-Length 9223372036854775808 is out of range"},
      // The largest length libcurl holds is enforced: the cut is seen.
      {"/close/t.tar?" + cut + "&header=Content-Length:%209223372036854775807", false, ab,
       "transfer closed with"},
      // A Transfer-Encoding overrides the length; only a chunked one frames the body.
      {"/close/t.tar?" + cut + "&" + length + "&" + identity, false, ab, cutShort},
      {"/close/t.tar?" + cut + "&" + identity + "&" + wholeLength, false, ab, cutShort},
      {"/close/t.tar?" + cut + "&" + wholeLength + "&header=Transfer-Encoding:%20gzip", false, ab,
       cutShort},
      {"/close/t.tar?" + cut + "&header=Transfer-Encoding:%20xchunked", false, ab, cutShort},
      {"/notify/t.tar?" + cut + "&" + length + "&" + identity, true, ab},
      {"/notify/t.tar?" + cut + "&header=Transfer-Encoding:%20xchunked", true, ab},
      // Chunks libcurl decodes frame the body, however the coding is spelt or listed; a body
      // framed whole that stops between entries needs no close_notify.
      {"/length/t.tar?framecut=1&" + cut, true, ab},
      // An empty body framed by its length is whole too: an empty archive.
      {"/length/t.tar?framecut=1&cut=0", true, {}},
      {"/chunked/t.tar?framecut=1&" + cut, true, ab},
      {"/chunked/t.tar?te=Chunked&framecut=1&" + cut, true, ab},
      {"/chunked/t.tar?te=chunked,%20identity&framecut=1&" + cut, true, ab},
      {"/chunked/t.tar?te=identity,%20chunked&framecut=1&" + cut + "&" + wholeLength, true, ab},
      {"/chunked/t.tar?te=CHUNKED&" + cut, false, ab, "transfer closed with outstanding read data"},
  };
  auto client = http::newCurlClient({.verifyPeer = true, .caFile = server_->caFile()});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string dest = out_ / std::to_string(n++);
    Status st;
    {
      FdCapture capture(1);
      st = DownloadAndExtract(ctx_, server_->url(c.target), dest,
                              {[client](Options& o) { o.HTTPClient = client; }});
    }
    if (c.ok) {
      EXPECT_FALSE(st) << st->text();
    } else if (!st) {
      ADD_FAILURE() << "succeeded";
    } else {
      // Invalid framing fails the request before the body; the rest fail in it.
      const bool refused = c.failure.starts_with("invalid response framing");
      EXPECT_EQ(st->text().rfind(refused ? "failed to download: " : "failed to extract tar: ", 0),
                0u)
          << st->text();
      EXPECT_NE(st->text().find(c.failure), std::string::npos) << st->text();
    }
    EXPECT_EQ(entriesOf(dest), c.files);
    for (const std::string& f : entriesOf(dest)) {
      EXPECT_EQ(readFile(dest + "/" + f), std::string(f == "a"   ? 1000
                                                      : f == "b" ? 2000
                                                                 : 3000,
                                                      f[0]));
    }
  }
}

// A server that keeps the connection open after a whole response: the download ends with the
// response's last byte however its records fall, before the server's hold runs out.
TEST_F(TlsFramingTest, AWholeResponseEndsTheDownloadWhileTheServerHoldsTheConnection) {
  struct Case {
    std::string target;
    double busiest = 0;  // at most this many seconds on the processor, when set
  };
  const std::vector<Case> cases = {
      {"/length/t.tar?headrecord=1&onesegment=1"},
      {"/length/t.tar?pad=60000&headrecord=16384"},
      {"/length/t.tar?pad=60000&headrecord=16384&onesegment=1"},
      {"/chunked/t.tar?chunkrecords=1&onesegment=1"},
      {"/chunked/t.tar?chunkrecords=1"},
      {"/chunked/t.tar?bodyrecord=7&delay=0.5&onesegment=1"},
      {"/chunked/t.tar?bodyrecord=7&delay=0.5"},
      // A record torn across a quiet spell: the wait for its rest is on the socket.
      {"/chunked/t.tar?chunkrecords=1&delay=2&tear=1&onesegment=1", 1.0},
      {"/length/t.tar?bodyrecord=7&delay=2&tear=1&onesegment=1", 1.0},
  };
  auto client = http::newCurlClient({.verifyPeer = true, .caFile = server_->caFile()});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string id = "held" + std::to_string(n++);
    const std::string dest = out_ / id;
    Status st;
    const double cpuBefore = threadCpuSeconds();
    {
      FdCapture capture(1);
      st = DownloadAndExtract(ctx_, server_->url(c.target + "&hold=30&id=" + id), dest,
                              {[client](Options& o) { o.HTTPClient = client; }});
    }
    const double cpu = threadCpuSeconds() - cpuBefore;
    EXPECT_FALSE(fs::exists(*dir_ / ("www/" + id + ".held-out")))
        << "the download ended only when the server gave up the connection";
    EXPECT_FALSE(st) << st->text();
    EXPECT_EQ(entriesOf(dest), (std::vector<std::string>{"a", "b", "c"}));
    for (const std::string& f : entriesOf(dest)) {
      EXPECT_EQ(readFile(dest + "/" + f), std::string(f == "a"   ? 1000
                                                      : f == "b" ? 2000
                                                                 : 3000,
                                                      f[0]));
    }
    if (c.busiest > 0) {
      EXPECT_LT(cpu, c.busiest) << "the transfer kept the processor busy";
    }
  }
}

// With no terminal, nothing beats the reader's wait on an empty ring: what has arrived reaches it
// because the transfer thread hands the ring over before it waits on the socket. The server
// sends the body in three parts: the second only once the reader has taken the first and waits
// for more, the third only once b, which the second completes, is on disk. Were b left in the
// ring until more came, it would wait for the third part, which never comes before it.
TEST_F(TlsFramingTest, WhatHasArrivedIsExtractedBeforeMoreComes) {
  struct Case {
    std::string target;
    std::size_t first;   // the first part's end
    std::size_t second;  // the second part's end, after b
  };
  const std::vector<Case> cases = {
      {"/length/t.tar", 1536, kAfterB},
      {"/notify/t.tar", 1536, kAfterB},
      // The gzip header first, read alone; the first member holds a and b.
      {"/length/members.tar?encoding=gzip", 10, memberBoundary_},
  };
  const pid_t reader = gettid();
  auto client = http::newCurlClient({.verifyPeer = true, .caFile = server_->caFile()});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string id = "parts" + std::to_string(n++);
    const std::string dest = out_ / id;
    const std::string release = *dir_ / ("www/" + id);
    const std::string target = c.target + (c.target.find('?') == std::string::npos ? "?" : "&") +
                               "split=" + std::to_string(c.first) + "," + std::to_string(c.second) +
                               "&release=" + id;
    std::atomic<std::int64_t> taken{0};
    bool firstAwaited = false, bBeforeMore = false;
    std::thread releaser([&] {
      firstAwaited = waitUntil(
          [&] { return taken >= static_cast<std::int64_t>(c.first) && waitsOnFutex(reader); });
      writeFile(release + ".1", "");
      bBeforeMore = waitUntil([&] {
        return fs::exists(dest + "/b") && fs::file_size(dest + "/b") == 2000 &&
               readFile(dest + "/b") == std::string(2000, 'b');
      });
      writeFile(release + ".2", "");
    });
    Status st;
    {
      FdCapture capture(1);
      st = DownloadAndExtract(ctx_, server_->url(target), dest,
                              {[client](Options& o) { o.HTTPClient = client; },
                               [&taken](Options& o) {
                                 o.OnTransfer = [&taken](std::int64_t received, std::int64_t) {
                                   taken = received;
                                 };
                               }});
    }
    releaser.join();
    EXPECT_TRUE(firstAwaited) << "the reader never waited after the first part";
    EXPECT_TRUE(bBeforeMore) << "b was extracted only once the rest of the body came";
    EXPECT_FALSE(st) << st->text();
    EXPECT_EQ(entriesOf(dest), (std::vector<std::string>{"a", "b", "c"}));
  }
}

}  // namespace
}  // namespace kitbag::archiver
