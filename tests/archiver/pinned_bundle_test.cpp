// A pinned download (WithSha256) against the real TLS framing server, each row checking the
// destination afterwards against the tree before: only a body whose digest matched reaches it,
// and a failed run leaves it exactly as it was, with nothing left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "archiver/archiver.h"
#include "core/unique_fd.h"
#include "http/curl_client.h"
#include "testing/files.h"
#include "testing/programs.h"
#include "testing/temp_dir.h"
#include "tls_framing_fixture.h"

namespace kitbag::archiver {
namespace {

namespace fs = std::filesystem;
using namespace kitbag::testing;

class PinnedBundleTest : public ::testing::Test {
 protected:
  static constexpr const char* kPrograms[] = {"openssl", "python3", "tar", "sha256sum"};

  static void SetUpTestSuite() {
    if (!missingPrograms({std::begin(kPrograms), std::end(kPrograms)}).empty()) return;
    dir_ = new TempDir();
    const std::string src = *dir_ / "src";
    fs::create_directories(src + "/kube/bin");
    fs::create_directories(src + "/etc");
    writeFile(src + "/kube/bin/kubelet", std::string(70000, 'n'), 0755);
    writeFile(src + "/kube/VERSION", "v2\n");
    writeFile(src + "/etc/conf", "new conf\n");
    fs::create_directory_symlink("kube/bin", src + "/bin");
    run({"tar", "--format=gnu", "-cf", src + "/k.tar", "kube", "etc", "bin"}, src);
    // An archive with a regular file where the bundle keeps a directory.
    fs::create_directories(src + "/flat");
    writeFile(src + "/flat/kube", "a file\n");
    run({"tar", "--format=gnu", "-cf", src + "/flat.tar", "kube"}, src + "/flat");
    sum_ = sha256sum(src + "/k.tar", dir_->path());
    size_ = fs::file_size(src + "/k.tar");
    flatSum_ = sha256sum(src + "/flat.tar", dir_->path());
    archiveTree_ = snapshotOfArchive(src + "/k.tar");
    fs::create_directories(*dir_ / "framing/www");
    fs::copy_file(src + "/k.tar", *dir_ / "framing/www/k.tar");
    fs::copy_file(src + "/flat.tar", *dir_ / "framing/www/flat.tar");
    framing_ = new TlsFramingServer(*dir_ / "framing");
  }
  static void TearDownTestSuite() {
    delete framing_;
    framing_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  // The tree GNU tar itself unpacks from `archive`, for comparison.
  static std::string snapshotOfArchive(const std::string& archive) {
    const std::string into = *dir_ / "reference";
    fs::create_directories(into);
    run({"tar", "-xf", archive}, into);
    return describeTree(into);
  }

  void SetUp() override {
    KITBAG_NEED_PROGRAMS(missingPrograms({std::begin(kPrograms), std::end(kPrograms)}));
    ASSERT_EQ(framing_->error(), "");
    ASSERT_EQ(sum_.size(), 64u);
  }

  // A bundle that already holds an earlier tree: a kubelet to be replaced, files the archive
  // does not name, a directory to merge into.
  static void fillBundle(const std::string& bin) {
    fs::create_directories(bin + "/kube/bin");
    writeFile(bin + "/kube/bin/kubelet", "old kubelet\n", 0700);
    writeFile(bin + "/kube/old-only", "kept\n");
    writeFile(bin + "/keep.txt", "kept too\n");
    // Replaced whole by the archive's, which holds all it does, yet keeping its own mode.
    fs::permissions(bin + "/kube/bin", fs::perms(0750));
  }

  // A download of `target` pinned to the archive's digest, into `bin`.
  static Status pinnedDownload(const std::string& target, const std::string& bin) {
    std::shared_ptr<http::HTTPClient> client =
        http::newCurlClient({.verifyPeer = true, .caFile = framing_->caFile()});
    Context ctx;
    return DownloadAndExtract(ctx, framing_->url(target), bin,
                              {[&](Options& o) { o.HTTPClient = client; }, WithSha256(sum_)});
  }

  // The names in `dir`, sorted.
  static std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static TempDir* dir_;
  static TlsFramingServer* framing_;
  static std::string sum_, flatSum_, archiveTree_;
  static std::uintmax_t size_;
  TempDir out_;
};

TempDir* PinnedBundleTest::dir_ = nullptr;
TlsFramingServer* PinnedBundleTest::framing_ = nullptr;
std::string PinnedBundleTest::sum_;
std::string PinnedBundleTest::flatSum_;
std::string PinnedBundleTest::archiveTree_;
std::uintmax_t PinnedBundleTest::size_ = 0;

TEST_F(PinnedBundleTest, OnlyAVerifiedTreeReachesTheBundle) {
  enum class Before { kAbsent, kEmpty, kFull };
  enum class After { kArchive, kMerged, kUnchanged };
  struct Case {
    std::string label;
    Before before;
    std::string target;
    bool rightDigest;
    After after;
    std::string error;  // the start of the error, or empty for success
    std::function<void(Options&, Context&)> extra = {};
  };
  const std::vector<Case> cases = {
      {"match into an absent bundle", Before::kAbsent, "/length/k.tar", true, After::kArchive, ""},
      {"match into an empty bundle", Before::kEmpty, "/length/k.tar", true, After::kArchive, ""},
      {"match into a full bundle: merged", Before::kFull, "/chunked/k.tar", true, After::kMerged,
       ""},
      {"mismatch into a full bundle", Before::kFull, "/length/k.tar", false, After::kUnchanged,
       "failed to download: the archive's SHA-256 is "},
      {"cut after entry 2", Before::kFull, "/length/k.tar?cut=2048", true, After::kUnchanged,
       "failed to "},
      {"interrupted in the middle of the body", Before::kFull, "/length/k.tar?delay=0.2", true,
       After::kUnchanged, "failed to ",
       [](Options& o, Context& ctx) {
         o.OnProgress = [&ctx](const std::string& name, int, int) {
           if (name == "kube/bin/kubelet") ctx.cancel();
         };
       }},
      {"interrupted while the body's last byte is held back, past the end marker", Before::kFull,
       "/length/k.tar?hold=60&id=pinned&cut=" + std::to_string(size_ - 1), true, After::kUnchanged,
       "failed to ",
       [](Options& o, Context& ctx) {
         o.OnProgress = [&ctx](const std::string& name, int, int) {
           if (name == "bin") ctx.cancel();
         };
       }},
      {"a file in the archive where the bundle has a directory", Before::kFull, "/length/flat.tar",
       true, After::kUnchanged, "failed to extract tar: failed to create file "},
  };
  std::shared_ptr<http::HTTPClient> client =
      http::newCurlClient({.verifyPeer = true, .caFile = framing_->caFile()});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bundle = out_ / std::to_string(n++);
    const std::string bin = bundle + "/dependency/bin";
    fs::create_directories(bundle + "/dependency");
    if (c.before == Before::kEmpty) fs::create_directories(bin);
    if (c.before == Before::kFull) fillBundle(bin);
    if (c.before != Before::kAbsent) fs::permissions(bin, fs::perms(0750));
    const std::string before = describeTree(bin);
    const bool flat = c.target.find("flat") != std::string::npos;
    std::string digest = flat ? flatSum_ : sum_;
    if (!c.rightDigest) digest.back() = digest.back() == '0' ? '1' : '0';
    Context ctx;
    std::vector<Option> opts = {[&](Options& o) {
                                  o.HTTPClient = client;
                                  if (c.extra) c.extra(o, ctx);
                                },
                                WithSha256(digest)};
    const Status st = DownloadAndExtract(ctx, framing_->url(c.target), bin, opts);
    if (c.error.empty()) {
      EXPECT_FALSE(st) << st->text();
    } else {
      ASSERT_TRUE(st);
      EXPECT_EQ(st->text().rfind(c.error, 0), 0u) << st->text();
      EXPECT_EQ(st->text().find("must not be used"), std::string::npos) << st->text();
    }
    if (c.extra) {
      EXPECT_NE(st->text().find("context canceled"), std::string::npos) << st->text();
    }
    // The held body was not waited for to its end.
    EXPECT_FALSE(fs::exists(*dir_ / "framing/www/pinned.held-out"));
    const std::string after = describeTree(bin);
    switch (c.after) {
      case After::kUnchanged:
        EXPECT_EQ(after, before);
        break;
      case After::kArchive:
        // The archive's tree, in a bundle that keeps the mode it had (or was made with).
        EXPECT_EQ(after, archiveTree_);
        if (c.before != Before::kAbsent) {
          EXPECT_EQ(static_cast<unsigned>(fs::status(bin).permissions()) & 0777, 0750u);
        }
        break;
      case After::kMerged:
        EXPECT_EQ(readFile(bin + "/kube/bin/kubelet"), std::string(70000, 'n'));
        EXPECT_EQ(readFile(bin + "/kube/VERSION"), "v2\n");
        EXPECT_EQ(readFile(bin + "/etc/conf"), "new conf\n");
        EXPECT_EQ(fs::read_symlink(bin + "/bin"), "kube/bin");
        EXPECT_EQ(readFile(bin + "/kube/old-only"), "kept\n");
        EXPECT_EQ(readFile(bin + "/keep.txt"), "kept too\n");
        EXPECT_EQ(static_cast<unsigned>(fs::status(bin + "/kube/bin").permissions()) & 0777, 0750u);
        break;
    }
    // Nothing is left beside the bundle.
    const std::vector<std::string> want = c.before == Before::kAbsent && st
                                              ? std::vector<std::string>{}
                                              : std::vector<std::string>{"bin"};
    EXPECT_EQ(namesIn(bundle + "/dependency"), want);
  }
}

// A staging directory that a killed run left is removed by the next pinned run; one that a live
// run holds is not.
TEST_F(PinnedBundleTest, ALeftoverStagingDirectoryGoesAndALiveOneStays) {
  const std::string dep = out_ / "dependency";
  const std::string bin = dep + "/bin";
  fillBundle(bin);
  const std::string dead = dep + "/.bin.kitbag-staging-Dead00";
  const std::string live = dep + "/.bin.kitbag-staging-Live00";
  fs::create_directories(dead + "/kube/bin/deep");
  writeFile(dead + "/kube/bin/kubelet", "half written");
  fs::permissions(dead + "/kube/bin/deep", fs::perms::none);
  fs::create_directories(live);
  const UniqueFd held(::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  const Status st = pinnedDownload("/length/k.tar", bin);
  EXPECT_FALSE(st) << st->text();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(readFile(bin + "/kube/VERSION"), "v2\n");
}

// A full file system: the failed write leaves the bundle as it was, and the staging directory
// goes, giving its room back.
TEST_F(PinnedBundleTest, AFailedWriteLeavesTheBundleAsItWas) {
  if (::geteuid() != 0) {
    if (inCI()) FAIL() << "needs root to mount a tmpfs, which CI has";
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  const std::string mnt = out_ / "small";
  fs::create_directories(mnt);
  ASSERT_EQ(::mount("kitbag-test", mnt.c_str(), "tmpfs", 0, "size=64k"), 0) << errno;
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string bin = mnt + "/dependency/bin";
  fillBundle(bin);
  const std::string before = describeTree(bin);
  const Status st = pinnedDownload("/length/k.tar", bin);
  ASSERT_TRUE(st);
  EXPECT_NE(st->text().find("No space left on device"), std::string::npos) << st->text();
  EXPECT_EQ(st->text().rfind("failed to extract tar: failed to write file " + bin, 0), 0u)
      << st->text();
  EXPECT_EQ(describeTree(bin), before);
  EXPECT_EQ(namesIn(mnt + "/dependency"), std::vector<std::string>{"bin"});
}

}  // namespace
}  // namespace kitbag::archiver
