/*
 * Creates file trees and sparse files on disk as input for archivers. The sample tree grows with
 * what the archive format can name, and its helpers count what they create, so the returned number
 * matches what an extraction should produce. A failed link, or a failed step in making a sparse
 * file, aborts the process rather than leaving a tree that tests would misread.
 */
#include "testing/sample_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "testing/files.h"

namespace kitbag::testing {

int makeSampleTree(const std::string& root, Names names, bool large) {
  namespace fs = std::filesystem;
  int created = 0;
  auto file = [&](const std::string& rel, std::string_view content, unsigned mode) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    writeFile(root + "/" + rel, content);
    // Set explicitly after writing, so the umask has no say in the mode.
    chmod((root + "/" + rel).c_str(), mode);
    ++created;
  };
  auto link = [&](const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    if (symlink(text.c_str(), (root + "/" + rel).c_str()) != 0) std::abort();
    ++created;
  };
  fs::create_directories(root + "/dir/sub");
  file("dir/file.txt", "hello\n", 0644);
  file("dir/sub/secret", "s3cret", 0600);
  file("empty", "", 0644);
  file("bin/run.sh", "#!/bin/sh\necho hi\n", 0755);
  file("目录/文件-ü.txt", "非 ASCII 名称\n", 0644);
  link("link-to-file", "dir/file.txt");
  link("dir/up", "../empty");
  // A second name for dir/file.txt: archived as a hard link, which is not created.
  if (::link((root + "/dir/file.txt").c_str(), (root + "/hard").c_str()) != 0) std::abort();
  if (names != Names::kShort) {
    // The path has 187 characters, too long for the 100-byte name field, but it splits at a slash
    // into a prefix of 92 and a name of 94.
    file("p/" + std::string(90, 'c') + "/" + std::string(90, 'd') + ".txt", "prefixed\n", 0644);
  }
  if (names == Names::kAny) {
    // The last component alone has 114 characters, so no prefix split can make it fit; the link
    // text below has 126.
    file("long/" + std::string(120, 'a') + "/" + std::string(110, 'b') + ".txt", "long name\n",
         0640);
    std::string text;
    for (int i = 0; i < 60; ++i) text += "x/";
    link("longlink", text + "target");
  }
  if (large) {
    std::string big(5 * 1024 * 1024 + 123, '\0');
    // A fixed seed gives the same noise on each run.
    std::uint32_t x = 2463534242u;
    for (char& c : big) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    file("big.bin", big, 0644);
  }
  chmod((root + "/dir/sub").c_str(), 0700);
  // Without the large file this is 7 for kShort, 8 for kUstar and 10 for kAny.
  return created;
}

void makeSparseFile(const std::string& path, std::int64_t size,
                    const std::vector<std::pair<std::int64_t, std::string>>& islands) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // ftruncate sets the length without writing data, so what the islands do not touch stays a hole.
  if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
  for (const auto& [offset, text] : islands) {
    if (::pwrite(fd, text.data(), text.size(), offset) != static_cast<ssize_t>(text.size())) {
      std::abort();
    }
  }
  ::close(fd);
}

}  // namespace kitbag::testing
