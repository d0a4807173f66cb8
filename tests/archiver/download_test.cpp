// DownloadAndExtract end to end over HTTP on loopback: the libcurl client against a test server
// that can send any status, redirect chains, resets, stalled and endless bodies, and gzip with
// or without a content encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "archiver/archiver.h"
#include "http/curl_client.h"
#include "http_test_server.h"
#include "logger/default.h"
#include "stream/byte_ring.h"
#include "testing/cancel_from_thread.h"
#include "testing/fd_capture.h"
#include "testing/files.h"
#include "testing/programs.h"
#include "testing/raw_tar.h"
#include "testing/temp_dir.h"

namespace kitbag::archiver {
namespace {

namespace fs = std::filesystem;
using namespace kitbag::testing;

// Runs the real gzip over `data` through two files in `tmp`, which a later call with the same
// directory overwrites; -n leaves the file's name and time out of the header. An empty result
// means that gzip failed, as even empty input gives a non-empty member.
std::string gzipped(const std::string& data, const TempDir& tmp) {
  writeFile(tmp / "plain", data);
  if (run({"gzip", "-c", "-n", tmp / "plain"}, "", tmp / "plain.gz") != 0) return {};
  return readFile(tmp / "plain.gz");
}

// Builds a sample archive for the test, serves it or a damaged form of it on loopback, runs a
// download and compares the error text, the captured log and the files written. The route handlers
// run while the test is busy in the download, so what they change for the test to see is an atomic
// or a Flag.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failure here returns from SetUp, and the test's body is then not run; TearDown
    // still is.
    KITBAG_NEED_PROGRAMS(missingPrograms({"gzip", "tar"}));
    // The tests look for Debug lines in the log. The level outlives the fixture, hence the reset
    // in TearDown.
    logger::SetLogLevel(logger::LogLevelDebug);
    // A small archive written by GNU tar: a directory, two files, a link and a hard link.
    const std::string src = tmp_ / "src";
    fs::create_directories(src + "/d");
    writeFile(src + "/d/a.txt", "alpha\n");
    writeFile(src + "/d/b.txt", std::string(70000, 'b'));
    symlink("a.txt", (src + "/d/l").c_str());
    link((src + "/d/a.txt").c_str(), (src + "/d/h").c_str());
    // The name order fixes the layout that other tests cut at: d/ at 0, the header of d/a.txt at
    // 512 and its text at 1024, the header of d/b.txt at 1536 and its content from 2048. It also
    // puts d/a.txt before d/h, so that d/h is the name stored as a hard link.
    ASSERT_EQ(run({"tar", "--format=gnu", "--sort=name", "-cf", tmp_ / "a.tar", "d"}, src), 0);
    tar_ = readFile(tmp_ / "a.tar");
    tarGz_ = gzipped(tar_, tmp_);
    ASSERT_FALSE(tarGz_.empty());
  }
  void TearDown() override { logger::SetLogLevel(logger::LogLevelInfo); }

  void serve(const std::string& target, const std::string& body,
             std::vector<std::string> headers = {}) {
    // The body and headers are copied into the handler, which is called after this function has
    // returned.
    server_.route(target, [body, headers](Connection& c, const std::string&) {
      c.respond("200 OK", body, headers);
    });
  }

  std::pair<Status, std::string> download(const std::string& url, const std::string& dest,
                                          std::vector<Option> opts = {}) {
    // The log goes to standard output, so descriptor 1 is captured for the length of the call and
    // the lines are returned next to the status.
    FdCapture capture(1);
    Status st = DownloadAndExtract(ctx_, url, dest, opts);
    return {st, capture.take()};
  }

  void expectExtracted(const std::string& dest) {
    EXPECT_EQ(readFile(dest + "/d/a.txt"), "alpha\n");
    EXPECT_EQ(readFile(dest + "/d/b.txt"), std::string(70000, 'b'));
    EXPECT_EQ(fs::read_symlink(dest + "/d/l").string(), "a.txt");
    // Hard links are skipped, so this name must be absent. A full extraction therefore counts 3
    // files: d/a.txt, d/b.txt and the symbolic link d/l.
    EXPECT_FALSE(fs::exists(dest + "/d/h"));
  }

  TempDir tmp_;
  // Before the server, whose thread may still be sending them when a test ends.
  std::string tar_, tarGz_;
  HttpTestServer server_;
  Context ctx_;
};

// Matches a whole message, from the separator before it to the newline after it, so "解压完成" is not
// found in "解压完成，共 3 个文件".
bool hasLine(const std::string& log, const std::string& text) {
  return log.find("| " + text + "\n") != std::string::npos;
}

TEST_F(DownloadTest, PlainTarIsExtractedWithTheDebugTrail) {
  serve("/k8s-bin.tar", tar_);
  const std::string url = server_.url("/k8s-bin.tar");
  const std::string dest = tmp_ / "bundle/dependency/bin";
  auto [st, log] = download(url, dest);
  ASSERT_FALSE(st) << st->text();
  expectExtracted(dest);
  const std::vector<std::string> trail = {"开始下载和解压: " + url + " -> " + dest,
                                          "发起 HTTP 请求: " + url,
                                          "下载成功，准备解压",
                                          "tar 格式（未压缩）",
                                          "解压完成，共 3 个文件",
                                          "解压完成"};
  // The search for a line starts where the previous match began, so the lines must come in this
  // order, with others allowed in between. Starting at the match itself is enough, as neighbours
  // in the list differ.
  std::size_t at = 0;
  for (const std::string& line : trail) {
    const std::size_t found = log.find("| " + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  EXPECT_FALSE(hasLine(log, "TLS 证书验证已禁用"));
  // The request asked for gzip transfer compression and carried no credentials.
  const std::string request = server_.requests().back();
  EXPECT_NE(request.find("Accept-Encoding: gzip"), std::string::npos) << request;
  EXPECT_EQ(request.find("Authorization"), std::string::npos);
  EXPECT_EQ(request.find("Cookie"), std::string::npos);
  // rfind with position 0 tests for a prefix; the checks of error texts further down use it the
  // same way.
  EXPECT_EQ(request.rfind("GET /k8s-bin.tar HTTP/1.1\r\n", 0), 0u) << request;
}

TEST_F(DownloadTest, GzipUrlsAreInflated) {
  // Two concatenated members read as one stream.
  const std::string half = tar_.substr(0, 1536), rest = tar_.substr(1536);
  TempDir other;
  // 1536 bytes are three blocks: the header of d/, the header of d/a.txt and its text. The second
  // member thus starts with the header of d/b.txt, and a reader that stopped after the first
  // member would miss that file.
  const std::string twoMembers = gzipped(half, tmp_) + gzipped(rest, other);
  serve("/a.tar.gz", tarGz_);
  serve("/a.tgz", tarGz_);
  serve("/two.tar.gz", twoMembers);
  for (const char* target : {"/a.tar.gz", "/a.tgz", "/two.tar.gz"}) {
    SCOPED_TRACE(target);
    // The target starts with a slash, which gives out/a.tar.gz and so on: a directory per case, so
    // files from an earlier case cannot satisfy the checks.
    const std::string dest = tmp_ / ("out" + std::string(target));
    auto [st, log] = download(server_.url(target), dest);
    ASSERT_FALSE(st) << st->text();
    EXPECT_TRUE(hasLine(log, "检测到 gzip 压缩格式")) << log;
    expectExtracted(dest);
  }
}

// The URL has no gzip suffix, so the client's decoding has to turn this body into a tar. The log
// line shows that the extractor took its input as uncompressed.
TEST_F(DownloadTest, ContentEncodingIsUndoneByTheClient) {
  serve("/encoded.tar", tarGz_, {"Content-Encoding: gzip"});
  const std::string dest = tmp_ / "out";
  auto [st, log] = download(server_.url("/encoded.tar"), dest);
  ASSERT_FALSE(st) << st->text();
  EXPECT_TRUE(hasLine(log, "tar 格式（未压缩）"));
  expectExtracted(dest);
}

TEST_F(DownloadTest, ContentEncodingNamesAreReadAsHttpDefinesThem) {
  // Names are case-insensitive, "x-gzip" is gzip, and a gzip archive sent gzip-encoded at a
  // gzip URL is decoded twice.
  serve("/upper.tar", tarGz_, {"Content-Encoding: GZIP"});
  // A lower-case field name, and blanks around the value that must not count as part of it.
  serve("/x.tar", tarGz_, {"content-encoding:  x-gzip "});
  serve("/identity.tar", tar_, {"Content-Encoding: identity"});
  // Two layers of gzip: the client removes the outer one because of the header, the archiver the
  // inner one because of the URL.
  serve("/double.tar.gz", gzipped(tarGz_, tmp_), {"Content-Encoding: gzip"});
  for (const char* target : {"/upper.tar", "/x.tar", "/identity.tar", "/double.tar.gz"}) {
    SCOPED_TRACE(target);
    const std::string dest = tmp_ / ("out" + std::string(target));
    auto [st, log] = download(server_.url(target), dest);
    ASSERT_FALSE(st) << st->text();
    expectExtracted(dest);
  }
}

TEST_F(DownloadTest, BrokenContentEncodedBodiesAreReadFailures) {
  // An archive without an end marker is read to the end of its gzip member, trailer included.
  const std::string unmarked = gzipped(rawTar({.name = "only", .content = "x"}), tmp_);
  std::string badCrc = unmarked;
  // A gzip member ends with a 4-byte CRC-32 and a 4-byte length, so size - 8 is the first byte of
  // the CRC. Flipping one bit there leaves the compressed data valid, and the mismatch shows only
  // once the whole member has been read.
  badCrc[badCrc.size() - 8] = static_cast<char>(badCrc[badCrc.size() - 8] ^ 1);
  const std::string cut = tarGz_.substr(0, tarGz_.size() / 2);
  struct Case {
    std::string target, body, encoding, wantEnd;
  };
  // An empty body declared as gzip is an error, unlike the empty plain body in EmptyBodies,
  // because a gzip stream needs at least a header. "gzip, gzip" is refused as a whole, although
  // the single name is accepted.
  const std::vector<Case> cases = {
      {"/cut.tar", cut, "gzip", "unexpected EOF"},
      {"/crc.tar", badCrc, "gzip", "gzip: CRC-32 or length mismatch at the end of a member"},
      {"/trailing.tar", unmarked + "garbage!", "gzip", "gzip: invalid header"},
      {"/plain.tar", tar_, "gzip", "failed to read tar header: gzip: invalid header"},
      {"/empty.tar", "", "gzip", "failed to read tar header: EOF"},
      {"/br.tar", tarGz_, "br", "failed to read tar header: unsupported content encoding \"br\""},
      {"/deflate.tar", tarGz_, "deflate",
       "failed to read tar header: unsupported content encoding \"deflate\""},
      {"/twice.tar", gzipped(tarGz_, tmp_), "gzip, gzip",
       "failed to read tar header: unsupported content encoding \"gzip, gzip\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    serve(c.target, c.body, {"Content-Encoding: " + c.encoding});
    auto [st, log] = download(server_.url(c.target), tmp_ / "out");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text().rfind("failed to extract tar: ", 0), 0u) << st->text();
    EXPECT_TRUE(st->text().ends_with(c.wantEnd)) << st->text();
    // The 200 is accepted before the body is decoded, so this line is logged although the download
    // then fails.
    EXPECT_TRUE(hasLine(log, "下载成功，准备解压")) << log;
  }
}

// Half of the announced length arrives, then the connection is reset. The decoder is left in the
// middle of a member too, but the error must report the transfer, so the word gzip may not appear
// in it.
TEST_F(DownloadTest, ContentEncodedBodyCutMidMemberByAReset) {
  const std::string body = tarGz_;
  server_.route("/reset.tar", [body](Connection& c, const std::string&) {
    c.send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body.substr(0, body.size() / 2));
    c.reset();
  });
  auto [st, log] = download(server_.url("/reset.tar"), tmp_ / "out");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text().rfind("failed to extract tar: ", 0), 0u) << st->text();
  EXPECT_EQ(st->text().find("gzip"), std::string::npos) << "a transfer failure: " << st->text();
}

// The URL decides the format, not the content: without a gzip suffix or a content encoding, the
// compressed bytes reach the tar reader as they are and fail as its first header.
TEST_F(DownloadTest, GzipBodyWithoutEncodingAtATarUrlFailsTheFirstHeader) {
  serve("/a.tar", tarGz_);
  auto [st, log] = download(server_.url("/a.tar"), tmp_ / "out");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text().rfind("failed to extract tar: failed to read tar header: ", 0), 0u)
      << st->text();
  EXPECT_NE(log.find("读取 tar 条目失败: "), std::string::npos);
}

// The suffix is looked for at the end of the whole URL, query included, and this one ends in
// "version=1".
TEST_F(DownloadTest, QueryStringAfterTarGzMeansUncompressed) {
  serve("/a.tar.gz?version=1", tar_);
  const std::string dest = tmp_ / "out";
  auto [st, log] = download(server_.url("/a.tar.gz?version=1"), dest);
  ASSERT_FALSE(st) << st->text();
  EXPECT_TRUE(hasLine(log, "tar 格式（未压缩）"));
  expectExtracted(dest);
}

TEST_F(DownloadTest, EmptyBodies) {
  serve("/empty.tar", "");
  serve("/empty.tar.gz", "");
  serve("/empty.tgz", "");
  // Shared by the three cases, none of which may create it: neither the successful download of an
  // archive without entries nor the two failures before a first entry.
  const std::string dest = tmp_ / "never";
  {
    auto [st, log] = download(server_.url("/empty.tar"), dest);
    EXPECT_FALSE(st) << st->text();
    EXPECT_TRUE(hasLine(log, "解压完成，共 0 个文件")) << log;
    EXPECT_FALSE(fs::exists(dest));
  }
  for (const char* target : {"/empty.tar.gz", "/empty.tgz"}) {
    auto [st, log] = download(server_.url(target), dest);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), "failed to create gzip reader: EOF");
    EXPECT_TRUE(hasLine(log, "创建 gzip reader 失败: EOF")) << log;
    EXPECT_FALSE(fs::exists(dest));
  }
}

// The gzip header is checked before the destination is created, so a body that is not gzip leaves
// no directory behind.
TEST_F(DownloadTest, NotGzipAtAGzipUrl) {
  serve("/plain.tar.gz", tar_);
  auto [st, log] = download(server_.url("/plain.tar.gz"), tmp_ / "out");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text().rfind("failed to create gzip reader: ", 0), 0u) << st->text();
  EXPECT_FALSE(fs::exists(tmp_ / "out"));
}

TEST_F(DownloadTest, StatusOtherThan200) {
  server_.route("/teapot.tar", [](Connection& c, const std::string&) {
    c.respond("418 I'm a teapot", "short and stout");
  });
  struct Case {
    std::string target, want;
    int code;
  };
  // A 204 has no body, so a looser test would take it for an empty archive; a 300 without a
  // Location is not a redirect that can be followed.
  server_.route("/empty.tar", [](Connection& c, const std::string&) {
    c.send("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  });
  // The body is a whole archive, so taking the 300 for a success would extract files and fail the
  // checks below.
  server_.route("/choices.tar", [this](Connection& c, const std::string&) {
    c.respond("300 Multiple Choices", tar_);
  });
  // /missing.tar has no route and gets the server's 404. The error carries the code with the
  // reason phrase as sent, custom ones included, while the log line has the number alone.
  for (const Case& c : {Case{"/missing.tar", "bad status: 404 Not Found", 404},
                        Case{"/teapot.tar", "bad status: 418 I'm a teapot", 418},
                        Case{"/empty.tar", "bad status: 204 No Content", 204},
                        Case{"/choices.tar", "bad status: 300 Multiple Choices", 300}}) {
    SCOPED_TRACE(c.target);
    const std::string dest = tmp_ / "out";
    auto [st, log] = download(server_.url(c.target), dest);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), c.want);
    // A refused status wraps no other error, in contrast to the failures in
    // RequestAndConnectionFailures.
    EXPECT_EQ(st->cause(), nullptr);
    EXPECT_TRUE(hasLine(log, "HTTP 状态码异常: " + std::to_string(c.code))) << log;
    EXPECT_FALSE(fs::exists(dest));
  }
}

TEST_F(DownloadTest, ContentLengthsThatDisagreeOrOverflowAreInvalidFraming) {
  const std::string body = tar_;
  const std::string size = std::to_string(body.size());
  struct Case {
    std::string target, lengths;
    bool ok;
  };
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit length can hold. Repeated
  // lengths are accepted when they agree, whether as separate fields or as one list, and refused
  // when they differ, as the end of the body would then be ambiguous.
  const std::vector<Case> cases = {
      {"/two-fields.tar", "Content-Length: 512\r\nContent-Length: " + size + "\r\n", false},
      {"/one-list.tar", "Content-Length: " + size + ", 512\r\n", false},
      {"/same-twice.tar", "Content-Length: " + size + "\r\nContent-Length: " + size + "\r\n", true},
      {"/same-list.tar", "Content-Length: " + size + " , " + size + "\r\n", true},
      {"/too-long.tar", "Content-Length: 18446744073709551616\r\n", false},
      // A Transfer-Encoding overrides the length: the body ends with the connection.
      {"/too-long-coded.tar",
       "Content-Length: 18446744073709551616\r\nTransfer-Encoding: identity\r\n", true},
  };
  for (const Case& c : cases) {
    server_.route(c.target, [body, c](Connection& conn, const std::string&) {
      conn.send("HTTP/1.1 200 OK\r\n" + c.lengths + "Connection: close\r\n\r\n" + body);
    });
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string dest = tmp_ / c.target;
    auto [st, log] = download(server_.url(c.target), dest);
    if (c.ok) {
      ASSERT_FALSE(st) << st->text();
      expectExtracted(dest);
      continue;
    }
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text().rfind("failed to download: invalid response framing: ", 0), 0u)
        << st->text();
    // The log line has the cause by itself, without the "failed to download: " that the returned
    // text puts before it.
    EXPECT_TRUE(hasLine(log, "下载失败: " + st->cause()->text())) << log;
    EXPECT_FALSE(fs::exists(dest));
  }
}

TEST_F(DownloadTest, RedirectsAreFollowedUpToTen) {
  for (int i = 0; i < 11; ++i) {
    // /hopN leads to /hop(N-1) and /hop0 to the archive, so starting at /hopN takes N + 1
    // redirects: ten from /hop9, which is still allowed, and eleven from /hop10, which is not.
    const std::string next = i == 0 ? "/final.tar" : "/hop" + std::to_string(i - 1);
    server_.route("/hop" + std::to_string(i), [next](Connection& c, const std::string&) {
      c.respond("302 Found", "", {"Location: " + next});
    });
  }
  serve("/final.tar", tar_);
  {
    const std::string dest = tmp_ / "ten";
    auto [st, log] = download(server_.url("/hop9"), dest);  // ten redirects
    ASSERT_FALSE(st) << st->text();
    expectExtracted(dest);
  }
  {
    const std::string dest = tmp_ / "eleven";
    auto [st, log] = download(server_.url("/hop10"), dest);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text().rfind("failed to download: ", 0), 0u) << st->text();
    EXPECT_NE(st->text().find("redirect"), std::string::npos) << st->text();
    EXPECT_NE(log.find("下载失败: "), std::string::npos);
    EXPECT_FALSE(fs::exists(dest));
  }
}

TEST_F(DownloadTest, RedirectStatusTextIsTheFinalOne) {
  server_.route("/moved.tar", [](Connection& c, const std::string&) {
    c.respond("301 Moved Permanently", "", {"Location: /gone.tar"});
  });
  server_.route("/gone.tar",
                [](Connection& c, const std::string&) { c.respond("410 Gone For Good", ""); });
  auto [st, log] = download(server_.url("/moved.tar"), tmp_ / "out");
  ASSERT_TRUE(st);
  // Code and phrase come from the last response, not from the 301 that led to it.
  EXPECT_EQ(st->text(), "bad status: 410 Gone For Good");
}

TEST_F(DownloadTest, ConnectionResetMidBody) {
  const std::string body = tar_;
  server_.route("/reset.tar", [body](Connection& c, const std::string&) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    // Up to the middle of d/b.txt's content, then a reset.
    c.send(head + body.substr(0, 512 * 6 + 20000));
    c.reset();
  });
  const std::string dest = tmp_ / "out";
  auto [st, log] = download(server_.url("/reset.tar"), dest);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text().rfind("failed to extract tar: ", 0), 0u) << st->text();
  // The reset comes inside d/b.txt's content: reported as the failed write of that file.
  EXPECT_EQ(
      st->text().rfind("failed to extract tar: failed to write file " + dest + "/d/b.txt: ", 0), 0u)
      << st->text();
  EXPECT_NE(log.find("写入文件失败 " + dest + "/d/b.txt: "), std::string::npos) << log;
}

TEST_F(DownloadTest, ResetRightAfterTheHeadIsABodyFailure) {
  server_.route("/headonly.tar", [](Connection& c, const std::string&) {
    // 10240 bytes are announced and none sent. The response itself is good, so the failure comes
    // with the first read of the body, when the first tar header is wanted.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 10240\r\nConnection: close\r\n\r\n");
    c.reset();
  });
  auto [st, log] = download(server_.url("/headonly.tar"), tmp_ / "out");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text().rfind("failed to extract tar: failed to read tar header: ", 0), 0u)
      << st->text();
  EXPECT_TRUE(hasLine(log, "下载成功，准备解压")) << log;
}

TEST_F(DownloadTest, NothingAfterTheEndMarkerIsRead) {
  // Endless bytes after the marker: the download must end without them, closing the connection.
  // At the default level: with Debug lines on (or a digest expected) the rest of the body is
  // read for its SHA-256.
  logger::SetLogLevel(logger::LogLevelInfo);
  // Written by the handler and read by the test while both run, hence atomic. The handler holds
  // references to them, so the wait for peerClosed below also lets it finish before they are reset
  // for the next target or go out of scope.
  std::atomic<std::uint64_t> sent{0};
  std::atomic<bool> peerClosed{false};
  const std::string body = rawTar({.name = "only", .content = "x"}) + endMarker();
  const std::string bodyGz = gzipped(body, tmp_);
  for (const std::string& target : {std::string("/endless.tar"), std::string("/endless.tar.gz")}) {
    SCOPED_TRACE(target);
    sent = 0;
    peerClosed = false;
    const std::string first = target.ends_with(".gz") ? bodyGz : body;
    server_.route(target, [&, first](Connection& c, const std::string&) {
      // Without a Content-Length the body would last until the connection closes, so the end
      // marker is what tells the client that the archive is over.
      if (!c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + first)) return;
      const std::string filler(65536, 'Z');
      // Bounded: 4 GiB would take far longer than any test run.
      for (int i = 0; i < 65536; ++i) {
        if (!c.send(filler)) {
          peerClosed = true;
          return;
        }
        sent += filler.size();
      }
    });
    const std::string dest = tmp_ / ("out" + target);
    auto [st, log] = download(server_.url(target), dest);
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(readFile(dest + "/only"), "x");
    // Wait for the server's handler to notice the closed connection (bounded).
    for (int i = 0; i < 1000 && !peerClosed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(peerClosed);
    // The handler's own bound is 65536 pieces of 65536 bytes, 4 GiB. A count under 1 GiB shows
    // that the closed connection stopped it well before that.
    EXPECT_LT(sent.load(), std::uint64_t{1} << 30);
  }
}

TEST_F(DownloadTest, CancellationInTheMiddleOfASlowBody) {
  // The server sends the first entry and part of the second, then stalls for a minute.
  const std::string first = rawTar({.name = "first", .content = "1"});
  const std::string second = rawTar({.name = "second", .content = std::string(100000, 's')});
  // The first entry takes 1024 bytes, a header and one padded block. Then come the second's header
  // and 1000 of its 100000 bytes; those 1000 must be on disk at the end although the write was
  // cancelled.
  const std::string sentPart = first + second.substr(0, 512 + 1000);
  server_.route("/slow.tar", [sentPart](Connection& c, const std::string&) {
    if (!c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + sentPart)) return;
    c.waitForPeerClose(60);
  });

  Flag secondSeen;
  // The callback signals that the extraction has reached the second entry, so the cancellation
  // falls into that entry and the error names its file.
  std::vector<Option> opts = {[&](Options& o) {
    o.OnProgress = [&](const std::string& name, int, int) {
      if (name == "second") secondSeen.raise();
    };
  }};
  // Bounded: if the entry never arrives the download fails on its own and this gives up.
  CancelFromThread canceller(ctx_, [&] { secondSeen.waitFor(std::chrono::seconds(30)); });
  const std::string dest = tmp_ / "out";
  auto [st, log] = download(server_.url("/slow.tar"), dest, opts);
  canceller.join();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(),
            "failed to extract tar: failed to write file " + dest + "/second: context canceled");
  EXPECT_EQ(readFile(dest + "/first"), "1");
  EXPECT_EQ(readFile(dest + "/second"), std::string(1000, 's'));
}

// Reproducible bytes that vary with their position, so lost, repeated or shifted pieces show in a
// comparison. With seed 0, byte 0 is 0 and byte 1 is 2654435761 >> 13 = 324027, whose low eight
// bits are 187. The seed shifts the sequence: seed 1 starts with that 187, which gives the
// numbered files different contents.
std::string patterned(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
  return s;
}

TEST_F(DownloadTest, ACutBodyIsReportedOnlyOnceEveryByteBeforeTheCutIsExtracted) {
  // The whole cut body lies in the ring before the extraction reads any of it: the extraction
  // waits in its first entry until the server has sent everything and closed.
  std::string body;
  for (int i = 0; i < 8; ++i) {
    body += rawTar({.name = "f" + std::to_string(i), .content = patterned(200000, i)});
  }
  const std::string last = patterned(1 << 20, 99);
  body += rawTar({.name = "last", .content = last});
  // Takes the last file's padded content off the end, which leaves the offset where that content
  // starts, and goes 300000 bytes into it. The size 1048576 is a multiple of 512 already, so the
  // rounding adds nothing here; it keeps the sum right for other sizes.
  const std::size_t cut = body.size() - (last.size() + 511) / 512 * 512 + 300000;
  Flag serverDone;
  server_.route("/cut.tar", [&](Connection& c, const std::string&) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body.substr(0, cut));
    serverDone.raise();
  });
  bool serverWasDone = false;
  std::vector<Option> opts = {[&](Options& o) {
    o.OnProgress = [&](const std::string& name, int, int) {
      if (name == "f0") serverWasDone = serverDone.waitFor(std::chrono::seconds(30));
    };
  }};
  const std::string dest = tmp_ / "out";
  auto [st, log] = download(server_.url("/cut.tar"), dest, opts);
  // The premise of the test: if the wait ran out, the extraction went on before the server was
  // done, and the checks below say nothing about bytes that were already buffered.
  EXPECT_TRUE(serverWasDone);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text().rfind("failed to extract tar: failed to write file " + dest + "/last: ", 0),
            0u)
      << st->text();
  for (int i = 0; i < 8; ++i) {
    // Compared inside EXPECT_TRUE, so that a failure prints the file's number instead of 200000
    // bytes of binary content.
    EXPECT_TRUE(readFile(dest + "/f" + std::to_string(i)) == patterned(200000, i)) << i;
  }
  const std::string written = readFile(dest + "/last");
  EXPECT_EQ(written.size(), 300000u);
  EXPECT_TRUE(written == last.substr(0, 300000));
}

TEST_F(DownloadTest, CancellationWhileTheTransferWaitsOnAFullRing) {
  // The extraction stalls in its first entry while the server sends far more than the ring
  // holds; the context is cancelled meanwhile, with both sides waiting.
  const std::string big = patterned(std::size_t{48} << 20, 7);
  const std::string body =
      rawTar({.name = "first", .content = "1"}) + rawTar({.name = "big", .content = big});
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> peerClosed{false};
  Flag moreThanTheRing;
  server_.route("/big.tar", [&](Connection& c, const std::string&) {
    // The head and the start of the body in one piece: the first chunk read holds the big
    // file's header.
    constexpr std::size_t kPiece = 256 * 1024;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += kPiece) {
      const std::string_view piece = std::string_view(body).substr(at, kPiece);
      if (!c.send(at == 0 ? head + std::string(piece) : std::string(piece))) {
        peerClosed = true;
        return;
      }
      sent += kPiece;
      // A mebibyte more than the ring holds has left the server.
      if (sent >= stream::ByteRing::kCapacity + (std::size_t{1} << 20)) moreThanTheRing.raise();
    }
  });
  Flag inFirst, cancelled;
  // Waits, within bounds, until the extraction sits in its first entry and the server has sent
  // more than the ring takes. Raising `cancelled` after cancel() means that the extraction resumes
  // with the context already cancelled.
  std::thread canceller([&] {
    inFirst.waitFor(std::chrono::seconds(30));
    moreThanTheRing.waitFor(std::chrono::seconds(30));
    ctx_.cancel();
    cancelled.raise();
  });
  std::vector<Option> opts = {[&](Options& o) {
    o.OnProgress = [&](const std::string& name, int, int) {
      if (name != "first") return;
      inFirst.raise();
      // 60 seconds cover both 30-second waits of the canceller, so a slow server does not let the
      // extraction resume before the cancellation.
      cancelled.waitFor(std::chrono::seconds(60));
    };
  }};
  const std::string dest = tmp_ / "out";
  auto [st, log] = download(server_.url("/big.tar"), dest, opts);
  canceller.join();
  EXPECT_GE(sent.load(), stream::ByteRing::kCapacity + (std::size_t{1} << 20));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(),
            "failed to extract tar: failed to write file " + dest + "/big: context canceled");
  EXPECT_EQ(readFile(dest + "/first"), "1");
  // What was written of the big file is the start of its content, and not the whole of it.
  const std::string written = readFile(dest + "/big");
  // How much was written depends on timing, so the length is left open as long as it falls short
  // of the whole file.
  EXPECT_LT(written.size(), big.size());
  EXPECT_TRUE(written == big.substr(0, written.size()));
  // The transfer ended with the download: the server saw the connection go (bounded).
  for (int i = 0; i < 1000 && !peerClosed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(peerClosed);
}

TEST_F(DownloadTest, TheTransfersProgressOnOneLargeFileIsReportedPerChunkOnTheCallersThread) {
  const std::string big = patterned(std::size_t{16} << 20, 3);
  const std::string body = rawTar({.name = "big", .content = big}) + endMarker();
  serve("/one.tar", body);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::int64_t> reports;
  bool elsewhere = false, backwards = false;
  int entries = 0;
  std::vector<Option> opts = {[&](Options& o) {
    o.OnTransfer = [&](std::int64_t received, std::int64_t total) {
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
      // The test for empty() must come first, as back() on an empty vector is undefined. A total
      // other than the body's size sets the same flag, so the right total is required from the
      // first report on.
      backwards = backwards || (!reports.empty() && received < reports.back()) ||
                  total != static_cast<std::int64_t>(body.size());
      // Repeats of the same count are dropped, so the 16 wanted below are 16 different amounts,
      // one per MiB of a 16 MiB file.
      if (reports.empty() || received != reports.back()) reports.push_back(received);
    };
    o.OnProgress = [&](const std::string&, int, int) { ++entries; };
  }};
  auto [st, log] = download(server_.url("/one.tar"), tmp_ / "out", opts);
  ASSERT_FALSE(st) << st->text();
  EXPECT_TRUE(readFile(tmp_ / "out/big") == big);
  // The entry is announced once, however large it is; movement within it shows in OnTransfer.
  EXPECT_EQ(entries, 1);
  EXPECT_FALSE(elsewhere) << "a report came from another thread than the caller's";
  EXPECT_FALSE(backwards);
  // At least one report per MiB of the file: the line moves while the one entry is written.
  EXPECT_GE(reports.size(), 16u);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), static_cast<std::int64_t>(body.size()));
}

TEST_F(DownloadTest, TransferReportsTheBodyAsSent) {
  serve("/plain.tar", tar_);
  serve("/encoded.tar", tarGz_, {"Content-Encoding: gzip"});
  server_.route("/unsized.tar", [this](Connection& c, const std::string&) {
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + tar_);
  });
  struct Case {
    std::string target;
    std::int64_t received, total;
  };
  // In the sample archive the end marker stops at 74240, but tar pads the file to a multiple of
  // 10240, here 81920. The count still reaches the full size because SetUp turns Debug lines on,
  // and the body is then read past the marker. Without a Content-Length the total is reported as
  // -1.
  const Case cases[] = {
      {"/plain.tar", static_cast<std::int64_t>(tar_.size()),
       static_cast<std::int64_t>(tar_.size())},
      // Counted as it came over the wire, so received and total agree.
      {"/encoded.tar", static_cast<std::int64_t>(tarGz_.size()),
       static_cast<std::int64_t>(tarGz_.size())},
      {"/unsized.tar", static_cast<std::int64_t>(tar_.size()), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::int64_t received = 0, total = 0;
    bool backwards = false;
    std::vector<Option> opts = {[&](Options& o) {
      o.OnTransfer = [&](std::int64_t r, std::int64_t t) {
        // Equal counts in a row are accepted and a smaller one is not. The two assignments below
        // keep the last report for the comparison after the download.
        backwards = backwards || r < received;
        received = r;
        total = t;
      };
    }};
    auto [st, log] = download(server_.url(c.target), tmp_ / ("out" + c.target), opts);
    ASSERT_FALSE(st) << st->text();
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(total, c.total);
    EXPECT_FALSE(backwards);
  }
}

TEST_F(DownloadTest, StalledBodyBeatsTheHeartbeatAndStaysCancellable) {
  const std::string first = rawTar({.name = "first", .content = "1"});
  server_.route("/stall.tar", [first](Connection& c, const std::string&) {
    if (!c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + first)) return;
    c.waitForPeerClose(60);
  });
  int beats = 0;
  ctx_.setHeartbeat(
      [&] {
        // The third beat cancels, and exactly three are expected below, so the wait must end
        // without another beat.
        if (++beats == 3) ctx_.cancel();
      },
      std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  auto [st, log] = download(server_.url("/stall.tar"), tmp_ / "out");
  // Removed while `beats` still exists: the callback refers to this function's locals, but ctx_
  // belongs to the fixture and outlives them.
  ctx_.setHeartbeat({}, std::chrono::milliseconds(0));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "failed to extract tar: failed to read tar header: context canceled");
  EXPECT_EQ(beats, 3);
  // Half of the server's 60-second stall, so finishing in time shows that the cancellation ended
  // the wait and not the server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(DownloadTest, CancellationWhileWaitingForTheResponse) {
  // The server takes the request and never answers (for a minute at most).
  Flag requested;
  server_.route("/silent.tar", [&](Connection& c, const std::string&) {
    // Raised inside the handler, so the request has reached the server before the context is
    // cancelled. No status was sent, which makes this a failure of the request and not of the
    // extraction.
    requested.raise();
    c.waitForPeerClose(60);
  });
  CancelFromThread canceller(ctx_, [&] { requested.waitFor(std::chrono::seconds(30)); });
  auto [st, log] = download(server_.url("/silent.tar"), tmp_ / "out");
  canceller.join();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "failed to download: context canceled");
  EXPECT_TRUE(hasLine(log, "下载失败: context canceled")) << log;
}

TEST_F(DownloadTest, CancellationBeforeTheGzipHeaderArrives) {
  Flag headSent;
  // A gzip header is at least ten bytes long. The two sent here are its valid start, so the reader
  // can neither accept nor reject the stream and has to wait for more.
  server_.route("/stalled.tar.gz", [&](Connection& c, const std::string&) {
    // The head and the first bytes of the gzip header, then nothing.
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n\x1f\x8b");
    headSent.raise();
    c.waitForPeerClose(60);
  });
  CancelFromThread canceller(ctx_, [&] { headSent.waitFor(std::chrono::seconds(30)); });
  auto [st, log] = download(server_.url("/stalled.tar.gz"), tmp_ / "out");
  canceller.join();
  ASSERT_TRUE(st);
  // Cancelled before or after the head was taken: the request's or the gzip reader's failure.
  EXPECT_TRUE(st->text() == "failed to download: context canceled" ||
              st->text() == "failed to create gzip reader: context canceled")
      << st->text();
}

TEST_F(DownloadTest, CancelledBeforeTheRequest) {
  // The route would deliver a good archive, so the failure can only come from the cancelled
  // context. Its text is the same as for a cancellation while the response is awaited.
  serve("/a.tar", tar_);
  ctx_.cancel();
  auto [st, log] = download(server_.url("/a.tar"), tmp_ / "out");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "failed to download: context canceled");
  EXPECT_TRUE(hasLine(log, "下载失败: context canceled")) << log;
}

TEST_F(DownloadTest, RequestAndConnectionFailures) {
  // A port nobody listens on: bind one, then close it.
  int closedPort = 0;
  {
    // The server's destructor gives the port up at the end of this block, while the number stays
    // in closedPort.
    HttpTestServer gone;
    closedPort = gone.port();
  }
  struct Case {
    std::string url, wantPrefix, wantLog;
  };
  // The first URL fails before there is a request, under a prefix of its own. The other two can be
  // made into requests and fail when the client is asked to fetch them.
  const std::vector<Case> cases = {
      {"://no-scheme", "failed to create request: ", "创建请求失败: "},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/a.tar",
       "failed to download: ", "下载失败: "},
      {"ftp://127.0.0.1/a.tar", "failed to download: ", "下载失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto [st, log] = download(c.url, tmp_ / "out");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text().rfind(c.wantPrefix, 0), 0u) << st->text();
    // The wording after the prefix is left open, but there must be some.
    EXPECT_GT(st->text().size(), c.wantPrefix.size());
    EXPECT_NE(st->cause(), nullptr);
    EXPECT_NE(log.find(c.wantLog), std::string::npos) << log;
  }
}

TEST_F(DownloadTest, ProxyVariablesAreIgnored) {
  serve("/a.tar", tar_);
  // Both spellings of the three variables are set, to a loopback port other than the test
  // server's. A client that honoured the one for http would not get the archive.
  const char* vars[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                        "HTTPS_PROXY", "ALL_PROXY",  "all_proxy"};
  for (const char* v : vars) setenv(v, "http://127.0.0.1:9", 1);
  auto [st, log] = download(server_.url("/a.tar"), tmp_ / "out");
  // Done before the ASSERT, which returns from the test on failure and would leave the variables
  // set for the tests that follow.
  for (const char* v : vars) unsetenv(v);
  ASSERT_FALSE(st) << st->text();
  expectExtracted(tmp_ / "out");
}

// A caller's client: counts its requests and hands them to a libcurl client.
class CountingClient final : public http::HTTPClient {
 public:
  // Passes the request on unchanged and returns the inner client's result as it is, so a download
  // behaves as with a plain libcurl client.
  Result<http::Response> Do(const http::Request& request) override {
    ++calls;
    lastMethod = request.method;
    return inner_->Do(request);
  }
  int calls = 0;
  std::string lastMethod;

 private:
  std::shared_ptr<http::HTTPClient> inner_ = http::newCurlClient({});
};

TEST_F(DownloadTest, SuppliedClientIsUsedUnchanged) {
  serve("/a.tar", tar_);
  auto client = std::make_shared<CountingClient>();
  // The TLS option concerns a client that the archiver makes itself. With one supplied it has no
  // effect, and the log line about it must be absent.
  std::vector<Option> opts = {WithInsecureSkipVerify(),
                              [client](Options& o) { o.HTTPClient = client; }};
  auto [st, log] = download(server_.url("/a.tar"), tmp_ / "out", opts);
  ASSERT_FALSE(st) << st->text();
  EXPECT_EQ(client->calls, 1);
  EXPECT_EQ(client->lastMethod, "GET");
  EXPECT_FALSE(hasLine(log, "TLS 证书验证已禁用"));
}

TEST_F(DownloadTest, InsecureOptionIsLoggedWhenItMakesTheClient) {
  serve("/a.tar", tar_);
  auto [st, log] = download(server_.url("/a.tar"), tmp_ / "out", {WithInsecureSkipVerify()});
  ASSERT_FALSE(st) << st->text();
  // No client is supplied here, so the archiver makes one and the option applies; the line is
  // logged even though the URL is plain http.
  EXPECT_TRUE(hasLine(log, "TLS 证书验证已禁用")) << log;
}

TEST_F(DownloadTest, OptionsApplyInOrder) {
  serve("/a.tar", tar_);
  auto client = std::make_shared<CountingClient>();
  // The second option undoes the first, and the archiver falls back to a client of its own. In the
  // opposite order the counting client would stay in place and be called.
  std::vector<Option> opts = {[client](Options& o) { o.HTTPClient = client; },
                              [](Options& o) { o.HTTPClient.reset(); }};
  auto [st, log] = download(server_.url("/a.tar"), tmp_ / "out", opts);
  ASSERT_FALSE(st) << st->text();
  EXPECT_EQ(client->calls, 0);
}

}  // namespace
}  // namespace kitbag::archiver
