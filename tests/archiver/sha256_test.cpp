// The SHA-256 check of DownloadAndExtract against the real TLS servers of the tests: nginx
// (plain, a .tar.gz URL, and its own gzip content encoding) and the Python server that frames
// and cuts bodies. The archive is written by GNU tar with 1 MiB records, so most of the body
// lies after the end-of-archive marker, where the tar walker stops reading: a digest that
// covers less than the whole body, or the inflated archive instead of what was sent, fails a
// row. A second archive carries megabytes of noise after its end marker, more than the stages
// ahead of the tar walker hold, so their rest is read on through the hash after the inflating
// stops. A third carries zeros, sent in one TLS record after the gzip header has been read
// alone, so that the inflate thread is still inside the body when the tar walker stops. Without
// a digest to check, Debug lines show one only when the whole body had arrived by the archive's
// end: nothing past the end marker is waited for.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "archiver/archiver.h"
#include "http/curl_client.h"
#include "logger/default.h"
#include "nginx_fixture.h"
#include "testing/fd_capture.h"
#include "testing/files.h"
#include "testing/programs.h"
#include "testing/temp_dir.h"
#include "tls_framing_fixture.h"

namespace kitbag::archiver {
namespace {

namespace fs = std::filesystem;
using namespace kitbag::testing;

// Entry a (1000 bytes) takes blocks 0-2, b (2000 bytes) blocks 3-7, c (3000 bytes) 8-14, the
// end marker 15-16; the record is padded with zeros to 1 MiB.
constexpr std::size_t kInsideC = 8 * 512 + 512 + 1000;
constexpr std::size_t kAfterTheMarker = 100000;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A caller's client that shows the body to no tap: the body is then hashed as it is read.
class UntappingClient final : public http::HTTPClient {
 public:
  explicit UntappingClient(std::shared_ptr<http::HTTPClient> inner) : inner_(std::move(inner)) {}
  Result<http::Response> Do(const http::Request& request) override {
    http::Request untapped = request;
    untapped.tap = nullptr;
    return inner_->Do(untapped);
  }

 private:
  std::shared_ptr<http::HTTPClient> inner_;
};

class Sha256Test : public ::testing::Test {
 protected:
  static constexpr const char* kPrograms[] = {"nginx", "openssl", "python3",
                                              "tar",   "gzip",    "sha256sum"};

  static void SetUpTestSuite() {
    if (!missingPrograms({std::begin(kPrograms), std::end(kPrograms)}).empty()) return;
    dir_ = new TempDir();
    const std::string src = *dir_ / "src";
    fs::create_directories(src);
    writeFile(src + "/a", std::string(1000, 'a'));
    writeFile(src + "/b", std::string(2000, 'b'));
    writeFile(src + "/c", std::string(3000, 'c'));
    run({"tar", "--format=gnu", "-b", "2048", "-cf", src + "/p.tar", "a", "b", "c"}, src);
    run({"gzip", "-k", "-n", src + "/p.tar"});
    std::mt19937 noise(1);
    std::string tail(std::size_t{16} << 20, '\0');
    for (char& ch : tail) ch = static_cast<char>(noise());
    writeFile(src + "/q.tar", readFile(src + "/p.tar") + tail);
    run({"gzip", "-k", "-n", src + "/q.tar"});
    // The same entries in tar's default 10 KiB record: one segment of the framing server.
    run({"tar", "--format=gnu", "-cf", src + "/s.tar", "a", "b", "c"}, src);
    run({"gzip", "-k", "-n", src + "/s.tar"});
    smallSum_ = sha256sum(src + "/s.tar", dir_->path());
    smallGzSum_ = sha256sum(src + "/s.tar.gz", dir_->path());
    gzSize_ = fs::file_size(src + "/p.tar.gz");
    // Zeros after the end marker inflate to far more than the inflate stage holds, from a few
    // KiB that arrive in one TLS record.
    writeFile(src + "/z.tar", readFile(src + "/p.tar") + std::string(std::size_t{8} << 20, '\0'));
    run({"gzip", "-k", "-n", src + "/z.tar"});
    tarSum_ = sha256sum(src + "/p.tar", dir_->path());
    gzSum_ = sha256sum(src + "/p.tar.gz", dir_->path());
    longTailSum_ = sha256sum(src + "/q.tar.gz", dir_->path());
    zerosTailSum_ = sha256sum(src + "/z.tar.gz", dir_->path());

    nginx_ = new NginxTls(*dir_ / "nginx");
    if (nginx_->ok()) {
      fs::create_directories(nginx_->www() + "/gz");
      fs::copy_file(src + "/p.tar", nginx_->www() + "/p.tar");
      fs::copy_file(src + "/p.tar", nginx_->www() + "/gz/p.tar");
      fs::copy_file(src + "/p.tar.gz", nginx_->www() + "/p.tar.gz");
      fs::copy_file(src + "/q.tar.gz", nginx_->www() + "/q.tar.gz");
    }
    fs::create_directories(*dir_ / "framing/www");
    fs::copy_file(src + "/p.tar", *dir_ / "framing/www/p.tar");
    // Sent as it is with a gzip content encoding under a name that asks for no inflating.
    fs::copy_file(src + "/p.tar.gz", *dir_ / "framing/www/pz.tar");
    fs::copy_file(src + "/s.tar", *dir_ / "framing/www/s.tar");
    fs::copy_file(src + "/s.tar.gz", *dir_ / "framing/www/s.tar.gz");
    fs::copy_file(src + "/z.tar.gz", *dir_ / "framing/www/z.tar.gz");
    framing_ = new TlsFramingServer(*dir_ / "framing");
  }
  static void TearDownTestSuite() {
    delete framing_;
    framing_ = nullptr;
    delete nginx_;
    nginx_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    KITBAG_NEED_PROGRAMS(missingPrograms({std::begin(kPrograms), std::end(kPrograms)}));
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();
    ASSERT_EQ(framing_->error(), "");
    ASSERT_EQ(tarSum_.size(), 64u);
    ASSERT_EQ(fs::file_size(*dir_ / "src/p.tar"), std::size_t{1} << 20);
  }
  void TearDown() override { logger::SetLogLevel(logger::LogLevelInfo); }

  static TempDir* dir_;
  static NginxTls* nginx_;
  static TlsFramingServer* framing_;
  static std::string tarSum_, gzSum_, longTailSum_, smallSum_, smallGzSum_, zerosTailSum_;
  static std::uintmax_t gzSize_;
  TempDir out_;
};

TempDir* Sha256Test::dir_ = nullptr;
NginxTls* Sha256Test::nginx_ = nullptr;
TlsFramingServer* Sha256Test::framing_ = nullptr;
std::string Sha256Test::tarSum_;
std::string Sha256Test::gzSum_;
std::string Sha256Test::longTailSum_;
std::string Sha256Test::smallSum_;
std::string Sha256Test::smallGzSum_;
std::uintmax_t Sha256Test::gzSize_ = 0;
std::string Sha256Test::zerosTailSum_;

TEST_F(Sha256Test, TheWholeBodyAsSentIsChecked) {
  enum class Server { kNginx, kFraming };
  struct Case {
    std::string label;
    Server server;
    std::string target;
    std::string expect;  // the digest given; empty: none, and the rows run with Debug lines on
    std::string error;   // empty: success; else the whole error, or its start when it ends in ": "
    std::string logged;  // a Debug line's text, when Debug lines are on
    bool extracted = true;   // a, b and c in full
    bool cancelAtC = false;  // the context is cancelled as entry c begins
  };
  // The wrong digest differs from the right one in its last digit only.
  std::string wrong = tarSum_;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::string cutInsideC = "/length/p.tar?cut=" + std::to_string(kInsideC);
  const std::string cutAfterTheMarker = "/length/p.tar?cut=" + std::to_string(kAfterTheMarker);
  const std::vector<Case> cases = {
      {"plain", Server::kNginx, "/p.tar", tarSum_, "", "SHA-256 校验通过: " + tarSum_},
      {".tar.gz URL: the compressed file", Server::kNginx, "/p.tar.gz", gzSum_, "",
       "SHA-256 校验通过: " + gzSum_},
      // The gzip header read alone, the rest of the body sent only after it (RELEASE names the
      // file, with ".1", that lets the server go on, made once the body's first bytes were
      // taken): the inflate thread reads the rest from the start, and is still inflating when
      // the tar walker stops.
      {".tar.gz URL, the gzip header read alone: the whole compressed file", Server::kFraming,
       "/length;split=10;release=RELEASE/z.tar.gz", zerosTailSum_, "",
       "SHA-256 校验通过: " + zerosTailSum_},
      {".tar.gz URL, noise after the end marker: the whole compressed file", Server::kNginx,
       "/q.tar.gz", longTailSum_, "", "SHA-256 校验通过: " + longTailSum_},
      {"nginx's gzip content encoding: the decoded body", Server::kNginx, "/gz/p.tar", tarSum_, "",
       "SHA-256 校验通过: " + tarSum_},
      {"a gzip content encoding over a length-framed body", Server::kFraming,
       "/length/pz.tar?encoding=gzip", tarSum_, "", "SHA-256 校验通过: " + tarSum_},
      {"upper case", Server::kNginx, "/p.tar", upper(tarSum_), "", "SHA-256 校验通过: " + tarSum_},
      {"wrong digest", Server::kNginx, "/p.tar", wrong,
       "failed to download: the archive's SHA-256 is " + tarSum_ + ", expected " + wrong,
       "SHA-256 不匹配: " + tarSum_ + "，期望 " + wrong},
      {"cut inside an entry: the cut, not the digest", Server::kFraming, cutInsideC, tarSum_,
       "failed to extract tar: failed to write file DEST/c: ", "写入文件失败 ", false},
      {"cut after the end marker: the cut, not the digest", Server::kFraming, cutAfterTheMarker,
       tarSum_, "failed to download: ", "读取响应体剩余部分失败: "},
      {"no digest given, the whole body there by the end marker: the digest logged",
       Server::kFraming, "/length/s.tar?onesegment=1", "", "", "下载内容的 SHA-256: " + smallSum_},
      {"no digest given, chunked", Server::kFraming, "/chunked/s.tar?onesegment=1", "", "",
       "下载内容的 SHA-256: " + smallSum_},
      {"no digest given, .tar.gz URL", Server::kFraming, "/length/s.tar.gz", "", "",
       "下载内容的 SHA-256: " + smallGzSum_},
      {"no digest given, cut after the end marker: success, no digest", Server::kFraming,
       cutAfterTheMarker, "", "", "未计算下载内容的 SHA-256: "},
      {"no digest given, a stall after the end marker: success at once, no digest",
       Server::kFraming, "/length/p.tar?hold=60&id=plain&cut=" + std::to_string(kAfterTheMarker),
       "", "", "未计算下载内容的 SHA-256: the rest of the body had not arrived"},
      {"no digest given, gzip-encoded, a stall before the gzip trailer: success at once",
       Server::kFraming,
       "/length/pz.tar?encoding=gzip&hold=60&id=gzip&cut=" + std::to_string(gzSize_ - 8), "", "",
       "未计算下载内容的 SHA-256: the rest of the body had not arrived"},
      {"no digest given, interrupted: never a success", Server::kFraming,
       "/length/s.tar?onesegment=1", "", "", "", false, true},
      {"not a digest", Server::kNginx, "/p.tar", "sha256:" + tarSum_,
       "failed to create request: SHA-256 \"sha256:" + tarSum_ + "\" is not 64 hex digits",
       "创建请求失败: ", false},
  };
  std::shared_ptr<http::HTTPClient> nginxClient =
      http::newCurlClient({.verifyPeer = true, .caFile = nginx_->caFile()});
  std::shared_ptr<http::HTTPClient> framingClient =
      http::newCurlClient({.verifyPeer = true, .caFile = framing_->caFile()});
  int n = 0;
  for (const Case& c : cases) {
    // A digest given is checked whether or not Debug lines are on, the hash where the libcurl
    // client shows it the body and where a caller's client leaves it to the reading.
    for (auto [debug, tapping] : {std::pair{false, true}, {true, true}, {false, false}}) {
      if (!debug && c.expect.empty()) continue;
      SCOPED_TRACE(c.label + (debug ? ", Debug lines on" : "") +
                   (tapping ? "" : ", a client that taps nothing"));
      logger::SetLogLevel(debug ? logger::LogLevelDebug : logger::LogLevelInfo);
      const std::string released = "released" + std::to_string(n);
      const std::string dest = out_ / std::to_string(n++);
      const bool nginx = c.server == Server::kNginx;
      std::shared_ptr<http::HTTPClient> client = nginx ? nginxClient : framingClient;
      if (!tapping) client = std::make_shared<UntappingClient>(client);
      Context ctx;
      std::vector<Option> opts = {[client, &c, &ctx](Options& o) {
        o.HTTPClient = client;
        if (c.cancelAtC) {
          o.OnProgress = [&ctx](const std::string& name, int, int) {
            if (name == "c") ctx.cancel();
          };
        }
      }};
      if (!c.expect.empty()) opts.push_back(WithSha256(c.expect));
      std::string target = c.target;
      if (const std::size_t at = target.find("RELEASE"); at != std::string::npos) {
        target.replace(at, 7, released);
        const std::string file = *dir_ / ("framing/www/" + released + ".1");
        opts.push_back([file](Options& o) {
          o.OnTransfer = [file](std::int64_t received, std::int64_t) {
            if (received > 0 && !fs::exists(file)) writeFile(file, "");
          };
        });
      }
      Status st;
      std::string log;
      {
        FdCapture capture(1);
        st = DownloadAndExtract(ctx, nginx ? nginx_->url(target) : framing_->url(target), dest,
                                opts);
        log = capture.take();
      }
      std::string want = c.error;
      for (std::size_t at; (at = want.find("DEST")) != std::string::npos;) {
        want.replace(at, 4, dest);
      }
      if (c.cancelAtC) {
        ASSERT_TRUE(st);
        EXPECT_NE(st->text().find(canceledError().text()), std::string::npos) << st->text();
      } else if (want.empty()) {
        EXPECT_FALSE(st) << st->text();
      } else if (want.ends_with(": ")) {
        ASSERT_TRUE(st);
        EXPECT_EQ(st->text().rfind(want, 0), 0u) << st->text();
        EXPECT_EQ(st->text().find("SHA-256"), std::string::npos) << st->text();
      } else {
        ASSERT_TRUE(st);
        EXPECT_EQ(st->text(), want);
      }
      if (debug) {
        EXPECT_NE(log.find("| " + c.logged), std::string::npos) << log;
      }
      // A server that holds the connection open marks when it has waited its whole time; the
      // call returned long before, without waiting for it.
      for (const char* id : {"plain", "gzip"}) {
        EXPECT_FALSE(fs::exists(*dir_ / ("framing/www/" + std::string(id) + ".held-out"))) << id;
      }
      // Nothing is left beside the destination, whatever the outcome.
      for (const auto& e : fs::directory_iterator(out_.path())) {
        EXPECT_EQ(e.path().filename().string().find("kitbag-staging"), std::string::npos)
            << e.path();
      }
      if (!c.expect.empty() && st) {
        // A pinned download that fails puts nothing in place.
        EXPECT_FALSE(fs::exists(dest)) << dest;
      } else if (c.extracted) {
        for (const char* f : {"a", "b", "c"}) {
          const std::size_t size = f[0] == 'a' ? 1000 : f[0] == 'b' ? 2000 : 3000;
          EXPECT_EQ(readFile(dest + "/" + f), std::string(size, f[0])) << f;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kitbag::archiver
