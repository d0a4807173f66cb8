// DownloadAndExtract over TLS against nginx with a test CA: the insecure option, the default
// verifying client, and caller-supplied clients, each used unchanged.
#include <gtest/gtest.h>

#include <filesystem>

#include "archiver/archiver.h"
#include "http/curl_client.h"
#include "logger/default.h"
#include "nginx_fixture.h"
#include "testing/cancel_from_thread.h"
#include "testing/fd_capture.h"
#include "testing/files.h"
#include "testing/programs.h"
#include "testing/temp_dir.h"

namespace kitbag::archiver {
namespace {

namespace fs = std::filesystem;
using namespace kitbag::testing;

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning early leaves nginx_ null, which SetUp reads as a missing program.
    if (!haveProgram("nginx") || !haveProgram("openssl") || !haveProgram("tar") ||
        !haveProgram("gzip")) {
      return;
    }
    dir_ = new TempDir();
    nginx_ = new NginxTls(*dir_ / "nginx");
    // The object is kept even when it is not ok, so that SetUp can report its error().
    if (!nginx_->ok()) return;
    const std::string src = *dir_ / "src";
    fs::create_directories(src + "/pkg");
    // TLS records carry at most 16384 bytes, so this file needs at least 19 of them and the client
    // has to read repeatedly.
    writeFile(src + "/pkg/kubectl", std::string(300000, 'k'));
    symlink("kubectl", (src + "/pkg/k").c_str());
    fs::create_directories(nginx_->www() + "/gz");
    const std::string tarPath = nginx_->www() + "/k8s-bin.tar";
    // Run from src so that entries are named pkg/..., the layout expectExtracted looks for.
    run({"tar", "-cf", tarPath, "pkg"}, src);
    fs::copy_file(tarPath, nginx_->www() + "/gz/k8s-bin.tar");
    run({"gzip", "-k", "-c", tarPath}, "", nginx_->www() + "/k8s-bin.tar.gz");
  }
  static void TearDownTestSuite() {
    // The server goes before the directory that holds its files. Both deletes are harmless on
    // null, after an early return from SetUpTestSuite.
    delete nginx_;
    nginx_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (nginx_ == nullptr || !nginx_->ok()) {
      const std::string why = nginx_ ? nginx_->error() : "nginx, openssl, tar or gzip missing";
      // FAIL() returns from SetUp, so the skip is reached only outside CI, where missing tools are
      // tolerated.
      if (inCI()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    logger::SetLogLevel(logger::LogLevelDebug);
  }
  void TearDown() override { logger::SetLogLevel(logger::LogLevelInfo); }

  // Captures file descriptor 1 during the call and returns the result with the text logged. A
  // Status that tests true holds an error, so ASSERT_FALSE(st) means success.
  std::pair<Status, std::string> download(const std::string& url, const std::string& dest,
                                          std::vector<Option> opts) {
    FdCapture capture(1);
    Status st = DownloadAndExtract(ctx_, url, dest, opts);
    return {st, capture.take()};
  }

  static void expectExtracted(const std::string& dest) {
    EXPECT_EQ(readFile(dest + "/pkg/kubectl"), std::string(300000, 'k'));
    EXPECT_EQ(fs::read_symlink(dest + "/pkg/k").string(), "kubectl");
  }

  static Option withClient(std::shared_ptr<http::HTTPClient> client) {
    return [client](Options& o) { o.HTTPClient = client; };
  }

  static TempDir* dir_;
  static NginxTls* nginx_;
  TempDir out_;
  Context ctx_;
};

TempDir* TlsTest::dir_ = nullptr;
NginxTls* TlsTest::nginx_ = nullptr;

TEST_F(TlsTest, InsecureOptionSkipsVerification) {
  auto [st, log] = download(nginx_->url("/k8s-bin.tar"), out_ / "bin", {WithInsecureSkipVerify()});
  ASSERT_FALSE(st) << st->text();
  EXPECT_NE(log.find("| TLS 证书验证已禁用\n"), std::string::npos) << log;
  expectExtracted(out_ / "bin");
}

TEST_F(TlsTest, DefaultClientVerifiesAgainstTheSystemStore) {
  auto [st, log] = download(nginx_->url("/k8s-bin.tar"), out_ / "bin", {});
  ASSERT_TRUE(st);
  // rfind with position 0 can match only at the start, making this a prefix check.
  EXPECT_EQ(st->text().rfind("failed to download: ", 0), 0u) << st->text();
  EXPECT_NE(st->text().find("certificate"), std::string::npos) << st->text();
  EXPECT_EQ(log.find("TLS 证书验证已禁用"), std::string::npos);
  // A failed handshake must not leave even an empty destination behind.
  EXPECT_FALSE(fs::exists(out_ / "bin"));
}

TEST_F(TlsTest, SuppliedVerifyingClientWithTheTestCa) {
  auto client = http::newCurlClient({.verifyPeer = true, .caFile = nginx_->caFile()});
  auto [st, log] = download(nginx_->url("/k8s-bin.tar"), out_ / "bin", {withClient(client)});
  ASSERT_FALSE(st) << st->text();
  EXPECT_EQ(log.find("TLS 证书验证已禁用"), std::string::npos);
  expectExtracted(out_ / "bin");
}

TEST_F(TlsTest, SuppliedClientIsUsedUnchangedEvenWithTheInsecureOption) {
  auto client = http::newCurlClient({.verifyPeer = true, .caFile = nginx_->otherCaFile()});
  auto [st, log] = download(nginx_->url("/k8s-bin.tar"), out_ / "bin",
                            {WithInsecureSkipVerify(), withClient(client)});
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text().rfind("failed to download: ", 0), 0u) << st->text();
  EXPECT_EQ(log.find("TLS 证书验证已禁用"), std::string::npos);
}

TEST_F(TlsTest, GzipFromNginx) {
  auto client = http::newCurlClient({.verifyPeer = true, .caFile = nginx_->caFile()});
  // A compressed archive file, and a plain one that nginx compresses on the fly.
  for (const char* path : {"/k8s-bin.tar.gz", "/gz/k8s-bin.tar"}) {
    SCOPED_TRACE(path);
    const std::string dest = out_ / path;
    auto [st, log] = download(nginx_->url(path), dest, {withClient(client)});
    ASSERT_FALSE(st) << st->text();
    expectExtracted(dest);
  }
}

TEST_F(TlsTest, RedirectsFromHttpsStayOnHttps) {
  auto client = http::newCurlClient({.verifyPeer = true, .caFile = nginx_->caFile()});
  auto [toHttps, httpsLog] =
      download(nginx_->url("/to-https/k8s-bin.tar"), out_ / "https", {withClient(client)});
  ASSERT_FALSE(toHttps) << toHttps->text();
  expectExtracted(out_ / "https");

  // The same archive behind a redirect to plain HTTP: refused, fetched from nowhere.
  for (const std::vector<Option>& opts :
       {std::vector<Option>{withClient(client)}, std::vector<Option>{WithInsecureSkipVerify()}}) {
    auto [st, log] = download(nginx_->url("/to-http/k8s-bin.tar"), out_ / "http", opts);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text().rfind("failed to download: ", 0), 0u) << st->text();
    EXPECT_NE(log.find("下载失败: "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(out_ / "http"));
    EXPECT_EQ(readFile(nginx_->plainLog()), "");
  }

  // Asked directly, the plain port serves, and its log shows it.
  auto [plain, plainLog] = download(nginx_->plainUrl("/k8s-bin.tar"), out_ / "plain", {});
  ASSERT_FALSE(plain) << plain->text();
  expectExtracted(out_ / "plain");
  EXPECT_NE(readFile(nginx_->plainLog()), "");
}

// nginx keeps the connection open after a response, so a body whose last records were read
// ahead of libcurl's asking arrives only if the client takes them from OpenSSL's buffer without
// waiting on the socket. A client that waits ends here only when the watch cancels it.
TEST_F(TlsTest, BodiesReadAheadOfTheClientEndWithoutWaitingOnTheSocket) {
  auto client = http::newCurlClient({.verifyPeer = true, .caFile = nginx_->caFile()});
  const std::string src = out_ / "src";
  fs::create_directories(src);
  // From one record to the read-ahead buffer's size and past it.
  for (std::size_t size : {1000u, 20000u, 40000u, 70000u, 150000u, 250000u, 600000u}) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size);
    writeFile(src + "/" + name, std::string(size, 'r'));
    run({"tar", "-cf", nginx_->www() + "/" + name + ".tar", name}, src);
    for (int round = 0; round < 3; ++round) {
      Context ctx;
      Flag finished;
      CancelFromThread watch(ctx, [&] { finished.waitFor(std::chrono::seconds(20)); });
      FdCapture capture(1);
      const Status st = DownloadAndExtract(ctx, nginx_->url("/" + name + ".tar"), out_ / "dest",
                                           {withClient(client)});
      finished.raise();
      ASSERT_FALSE(st) << "stalled: " << st->text();
      EXPECT_EQ(fs::file_size(fs::path(out_ / "dest") / name), size);
    }
  }
}

TEST_F(TlsTest, MissingFileIs404) {
  // Verification is off so that the request gets past the handshake and reaches an HTTP status,
  // which is reported without the "failed to download: " prefix.
  auto [st, log] = download(nginx_->url("/nope.tar"), out_ / "bin", {WithInsecureSkipVerify()});
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "bad status: 404 Not Found");
}

}  // namespace
}  // namespace kitbag::archiver
