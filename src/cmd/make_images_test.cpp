// The images command over a stand-in docker: its texts, the image directory its pre-run hook
// creates, the Docker commands per catalogue row, the archive paths, and the first failure
// ending the run.
#include "cmd/make_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cmd/commands.h"
#include "cmd/image_catalogue.h"
#include "testing/docker_standin.h"
#include "testing/fd_capture.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace kitbag::cmd {
namespace {

using testing::DockerStandIn;
using testing::FdCapture;
using testing::TempDir;
using testing::writeFile;

// Does the pre-run hook's work and, when it succeeds, the run action's, as the command line
// would for the bundle directory `dir`.
std::string runCommand(Context& ctx, const std::string& dir) {
  FdCapture out(STDOUT_FILENO);  // the log lines of Image are not under test here
  Status st = createImageDir(dir);
  if (!st) st = saveCatalogue(ctx, dir);
  return st ? st->text() : std::string();
}

// The Docker calls a row makes when every command succeeds on an empty store.
std::vector<std::string> coldCalls(const Images& row, const std::string& imageDir) {
  std::vector<std::string> calls;
  if (!row.Force) calls.push_back("image inspect " + row.Name);
  calls.push_back("pull " + row.Name);
  calls.push_back("save -o " + imageDir + "/" + row.Save + " " + row.Name);
  return calls;
}

TEST(MakeImages, Descriptor) {
  auto cmd = makeImages();
  EXPECT_EQ(cmd->name, "images");
  EXPECT_TRUE(cmd->aliases.empty());
  EXPECT_EQ(cmd->shortText, "Build and pull Docker images");
  EXPECT_EQ(cmd->longText, "Build and pull all required Docker images for the project.");
  EXPECT_TRUE(cmd->preRun);
  EXPECT_TRUE(cmd->run);
  EXPECT_FALSE(cmd->persistentPreRun);
}

TEST(MakeImages, PreRunCreatesTheImageDirectory) {
  struct Case {
    const char* name;
    const char* dir;        // relative to the temp dir
    const char* fileInWay;  // a regular file created first, or empty
    std::string want;       // "$T" stands for the temp dir; empty on success
  };
  const Case cases[] = {
      {"missing parents are created", "a/b", "", ""},
      {"existing directory is fine", ".", "", ""},
      {"bundle directory is a file", "f", "f", "mkdir $T/f: Not a directory"},
      {"dependency is a file", "g", "g/dependency", "mkdir $T/g/dependency: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    if (*c.fileInWay) {
      const std::string file = tmp.path() + "/" + c.fileInWay;
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      writeFile(file, "x", 0644);
    }
    // An already existing image directory must also be accepted on a second call.
    if (std::string(c.dir) == ".") {
      std::filesystem::create_directories(tmp.path() + "/dependency/image");
    }
    Status st = createImageDir(tmp.path() + "/" + c.dir);
    std::string want = c.want;
    if (!want.empty()) want.replace(want.find("$T"), 2, tmp.path());
    EXPECT_EQ(st ? st->text() : std::string(), want);
    if (want.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(tmp.path() + "/" + c.dir + "/dependency/image"));
    }
  }
}

TEST(MakeImages, ColdStoreThenWarmStore) {
  DockerStandIn docker;
  const std::string bundle = docker.dir() + "/bundle";
  const std::string imageDir = docker.dir() + "/bundle/dependency/image";
  const std::vector<Images> rows = imageCatalogue();
  Context ctx;

  ASSERT_EQ(runCommand(ctx, bundle), "");
  std::vector<std::string> want;
  for (const Images& row : rows) {
    for (auto& call : coldCalls(row, imageDir)) want.push_back(call);
  }
  EXPECT_EQ(docker.calls(), want);
  for (const Images& row : rows) {
    EXPECT_TRUE(std::filesystem::exists(imageDir + "/" + row.Save)) << row.Save;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(imageDir),
                          std::filesystem::directory_iterator()),
            39);

  // Second run: present images are only inspected; rows that force a pull pull again.
  docker.clearCalls();
  ASSERT_EQ(runCommand(ctx, bundle), "");
  want.clear();
  std::vector<size_t> pulledRows;
  for (size_t i = 0; i < rows.size(); ++i) {
    want.push_back((rows[i].Force ? "pull " : "image inspect ") + rows[i].Name);
    want.push_back("save -o " + imageDir + "/" + rows[i].Save + " " + rows[i].Name);
    if (rows[i].Force) pulledRows.push_back(i + 1);
  }
  EXPECT_EQ(docker.calls(), want);
  EXPECT_EQ(pulledRows, (std::vector<size_t>{21, 32, 33, 34, 35, 36, 37, 38, 39}));
}

TEST(MakeImages, FallbackThenFirstFailureStopsTheRun) {
  DockerStandIn docker;
  const std::vector<Images> rows = imageCatalogue();
  const std::string bundle = docker.dir() + "/b";
  const std::string imageDir = docker.dir() + "/b/dependency/image";
  docker.failPull(rows[0].Name, 11);  // row 1 comes from its fallback
  docker.failPull(rows[2].Name, 12);  // row 3 has no fallback and is not present
  Context ctx;
  // The save of row 3 finds nothing to save, and its failure is returned unchanged.
  EXPECT_EQ(runCommand(ctx, bundle), "exit status 21");
  const std::vector<std::string> want = {
      "image inspect " + rows[0].Name,
      "pull " + rows[0].Name,
      "pull " + rows[0].Fallback,
      "tag " + rows[0].Fallback + " " + rows[0].Name,
      "save -o " + imageDir + "/k0s.apiserver-network-proxy-agent.tar " + rows[0].Name,
      "image inspect " + rows[1].Name,
      "pull " + rows[1].Name,
      "save -o " + imageDir + "/k0s.cni-node.tar " + rows[1].Name,
      "image inspect " + rows[2].Name,
      "pull " + rows[2].Name,
      "save -o " + imageDir + "/k0s.coredns.tar " + rows[2].Name,
  };
  EXPECT_EQ(docker.calls(), want);
  EXPECT_EQ(docker.origin(rows[0].Name), rows[0].Fallback + "\n");
  EXPECT_TRUE(std::filesystem::exists(imageDir + "/k0s.apiserver-network-proxy-agent.tar"));
  EXPECT_TRUE(std::filesystem::exists(imageDir + "/k0s.cni-node.tar"));
  EXPECT_FALSE(std::filesystem::exists(imageDir + "/k0s.coredns.tar"));
}

TEST(MakeImages, ArchivePathsAreLexicallyJoined) {
  struct Case {
    std::string dir;       // "$T" stands for the temp dir, which is also the working directory
    std::string wantSave;  // the archive path given for row 3
  };
  const Case cases[] = {
      {"$T/srv//b/", "$T/srv/b/dependency/image/k0s.coredns.tar"},
      {"out", "out/dependency/image/k0s.coredns.tar"},
      {"./out/x/..//", "out/dependency/image/k0s.coredns.tar"},
      {".", "dependency/image/k0s.coredns.tar"},
  };
  const std::vector<Images> rows = imageCatalogue();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    DockerStandIn docker;
    const auto expand = [&](std::string text) {
      if (text.rfind("$T", 0) == 0) text.replace(0, 2, docker.dir());
      return text;
    };
    docker.present(rows[0].Name);
    docker.present(rows[1].Name);
    docker.failPull(rows[2].Name, 12);  // row 3 is absent, so its save ends the run
    const std::string wantSave = expand(c.wantSave);
    const std::string imageDir = wantSave.substr(0, wantSave.rfind('/'));
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(docker.dir());
    std::string got;
    bool made = false;
    {
      Context ctx;
      got = runCommand(ctx, expand(c.dir));
      made = std::filesystem::is_directory(imageDir);
    }
    std::filesystem::current_path(saved);
    EXPECT_EQ(got, "exit status 21");
    EXPECT_TRUE(made);
    const std::vector<std::string> calls = docker.calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[1],
              "save -o " + imageDir + "/k0s.apiserver-network-proxy-agent.tar " + rows[0].Name);
    EXPECT_EQ(calls[6], "save -o " + wantSave + " " + rows[2].Name);
  }
}

TEST(MakeImages, CancelledRunFailsAtTheFirstRow) {
  DockerStandIn docker;
  Context ctx;
  ctx.cancel();
  EXPECT_EQ(runCommand(ctx, docker.dir() + "/b"), "context canceled");
  EXPECT_TRUE(docker.calls().empty());
  EXPECT_TRUE(std::filesystem::is_directory(docker.dir() + "/b/dependency/image"));
}

}  // namespace
}  // namespace kitbag::cmd
