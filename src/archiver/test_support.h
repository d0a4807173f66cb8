// Shared pieces of the archiver's tests: temporary directories, running real archivers, feeding
// bytes from memory in chunks, capturing log lines, and writing hand-made tar headers for the
// hostile and malformed cases that no real archiver produces.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archiver/stream.h"
#include "testing/fd_capture.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace kitbag::archiver::testing {

using kitbag::testing::FdCapture;
using kitbag::testing::TempDir;

// True when `program` is on the search path.
inline bool haveProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs `argv` (found on the search path) in `cwd`, standard output to `stdoutPath` when given,
// and waits for it; returns its exit status (-1 when it could not run or was killed).
inline int run(const std::vector<std::string>& argv, const std::string& cwd = "",
               const std::string& stdoutPath = "") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (!stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

inline void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string readText(const std::string& path) {
  const auto bytes = readFile(path);
  return {bytes.begin(), bytes.end()};
}

// Pushes bytes from memory in chunks of a fixed size; optionally ends with a failure.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::vector<std::uint8_t> data, std::size_t chunk, Status failure = std::nullopt)
      : data_(std::move(data)), chunk_(chunk), failure_(std::move(failure)) {}

  Status PushTo(ByteSink& sink) override {
    while (offset_ < data_.size()) {
      const std::size_t n = std::min(chunk_, data_.size() - offset_);
      // A copy per chunk, so that a stage keeping a pointer past the call shows under ASan.
      std::vector<std::uint8_t> piece(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                      data_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
      offset_ += n;
      if (!sink.Write(piece)) return std::nullopt;
    }
    return failure_;
  }

  std::size_t consumed() const { return offset_; }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t chunk_;
  Status failure_;
  std::size_t offset_ = 0;
};

// Hand-made tar headers, for the archives no real archiver writes.
struct RawEntry {
  std::string name{};
  char type = '0';
  std::string content{};
  std::string linkname{};
  unsigned mode = 0644;
  std::int64_t sizeField = -1;  // the size written in the header; -1 for the content's size
  bool badChecksum = false;
  bool base256Size = false;
  std::string sizeRaw{};        // the size field's bytes exactly, when not empty
  std::string modeRaw{};        // the mode field's bytes exactly, when not empty
  std::string prefix{};         // ustar prefix field
  std::string magic = "ustar";  // "ustar" (ustar/pax) or "gnu" or "v7"
};

// size - 1 zero-padded octal digits and a NUL, as tar writers fill numeric fields.
inline void putOctal(char* field, std::size_t size, std::uint64_t value) {
  field[size - 1] = '\0';
  for (std::size_t i = size - 1; i-- > 0; value >>= 3) {
    field[i] = static_cast<char>('0' + (value & 7));
  }
}

// One header block plus content padded to the block size.
inline std::string rawTar(const RawEntry& e) {
  char h[512] = {};
  std::memcpy(h, e.name.data(), std::min<std::size_t>(e.name.size(), 100));
  putOctal(h + 100, 8, e.mode);
  putOctal(h + 108, 8, 0);
  putOctal(h + 116, 8, 0);
  const std::uint64_t size =
      e.sizeField >= 0 ? static_cast<std::uint64_t>(e.sizeField) : e.content.size();
  if (e.base256Size) {
    h[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>((size >> (8 * i)) & 0xff);
  } else {
    putOctal(h + 124, 12, size);
  }
  if (!e.sizeRaw.empty())
    std::memcpy(h + 124, e.sizeRaw.data(), std::min<std::size_t>(e.sizeRaw.size(), 12));
  if (!e.modeRaw.empty())
    std::memcpy(h + 100, e.modeRaw.data(), std::min<std::size_t>(e.modeRaw.size(), 8));
  putOctal(h + 136, 12, 0);
  h[156] = e.type;
  std::memcpy(h + 157, e.linkname.data(), std::min<std::size_t>(e.linkname.size(), 100));
  if (e.magic == "ustar") {
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    std::memcpy(h + 345, e.prefix.data(), std::min<std::size_t>(e.prefix.size(), 155));
  } else if (e.magic == "gnu") {
    std::memcpy(h + 257, "ustar  \0", 8);
  }
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  if (e.badChecksum) sum += 1;
  std::snprintf(h + 148, 8, "%06o", sum);
  std::string out(h, 512);
  out += e.content;
  out.append((512 - e.content.size() % 512) % 512, '\0');
  return out;
}

// A pax record "LENGTH key=value\n" with the length counting itself.
inline std::string paxRecord(const std::string& key, const std::string& value) {
  const std::size_t body = key.size() + value.size() + 3;  // space, '=', newline
  std::size_t len = body + 1;
  while (std::to_string(len).size() + body != len) ++len;
  return std::to_string(len) + " " + key + "=" + value + "\n";
}

inline std::string endMarker() { return std::string(1024, '\0'); }

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace kitbag::archiver::testing

namespace kitbag::archiver::testing {

// Which names an archive format can hold.
enum class Names { kShort, kUstar, kAny };

// Builds a sample tree under `root` for archivers to pack: directories with modes, regular
// files with modes (empty and large ones too), long and non-ASCII names, symbolic links with
// short and long texts, and one hard link. Returns the number of regular files and symbolic
// links that an extraction creates (the hard link's second name is not created).
inline int makeSampleTree(const std::string& root, Names names, bool large) {
  namespace fs = std::filesystem;
  int created = 0;
  auto file = [&](const std::string& rel, std::string_view content, unsigned mode) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    writeFile(root + "/" + rel, content);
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
    file("p/" + std::string(90, 'c') + "/" + std::string(90, 'd') + ".txt", "prefixed\n", 0644);
  }
  if (names == Names::kAny) {
    file("long/" + std::string(120, 'a') + "/" + std::string(110, 'b') + ".txt", "long name\n",
         0640);
    std::string text;
    for (int i = 0; i < 60; ++i) text += "x/";
    link("longlink", text + "target");
  }
  if (large) {
    std::string big(5 * 1024 * 1024 + 123, '\0');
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
  return created;
}

// One way of packing a tree with a real archiver.
struct Packer {
  std::string label;
  Names names;
  std::vector<std::string> argv;  // packs "." of the working directory into the file "OUT"
};

inline std::string pythonPack(const char* format) {
  return std::string(
             "import tarfile,sys,os\n"
             "t=tarfile.open(sys.argv[1],'w',format=tarfile.") +
         format +
         ")\n"
         "for n in sorted(os.listdir('.')):\n"
         "    t.add(n)\n"
         "t.close()\n";
}

// The real archivers and formats the tests read; each needs its program on the search path.
inline std::vector<Packer> packers() {
  return {
      {"gnutar-gnu", Names::kAny, {"tar", "--format=gnu", "-cf", "OUT", "."}},
      {"gnutar-oldgnu", Names::kAny, {"tar", "--format=oldgnu", "-cf", "OUT", "."}},
      {"gnutar-posix", Names::kAny, {"tar", "--format=posix", "-cf", "OUT", "."}},
      {"gnutar-ustar", Names::kUstar, {"tar", "--format=ustar", "-cf", "OUT", "."}},
      {"gnutar-v7", Names::kShort, {"tar", "--format=v7", "-cf", "OUT", "."}},
      {"bsdtar-pax", Names::kAny, {"bsdtar", "--format=pax", "-cf", "OUT", "."}},
      {"bsdtar-default", Names::kAny, {"bsdtar", "-cf", "OUT", "."}},
      {"bsdtar-ustar", Names::kUstar, {"bsdtar", "--format=ustar", "-cf", "OUT", "."}},
      {"python-gnu", Names::kAny, {"python3", "-c", pythonPack("GNU_FORMAT"), "OUT"}},
      {"python-pax", Names::kAny, {"python3", "-c", pythonPack("PAX_FORMAT"), "OUT"}},
  };
}

// True in CI, where a missing tool is a failure rather than a reason to skip.
inline bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace kitbag::archiver::testing

namespace kitbag::archiver::testing {

// A sparse file of `size` bytes holding each text at its offset and holes elsewhere.
inline void makeSparseFile(const std::string& path, std::int64_t size,
                           const std::vector<std::pair<std::int64_t, std::string>>& islands) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
  for (const auto& [offset, text] : islands) {
    if (::pwrite(fd, text.data(), text.size(), offset) != static_cast<ssize_t>(text.size())) {
      std::abort();
    }
  }
  ::close(fd);
}

// The writers of sparse files in pax archives, each in its own map format; each packs the
// names after "OUT" (a placeholder for the archive) from the working directory.
inline std::vector<Packer> sparsePackers() {
  auto gnu = [](const char* version) {
    return std::vector<std::string>{
        "tar", "--sparse", "--format=posix", std::string("--sparse-version=") + version,
        "-cf", "OUT"};
  };
  return {
      {"gnutar-sparse-0.0", Names::kAny, gnu("0.0")},
      {"gnutar-sparse-0.1", Names::kAny, gnu("0.1")},
      {"gnutar-sparse-1.0", Names::kAny, gnu("1.0")},
      {"bsdtar-pax-sparse", Names::kAny, {"bsdtar", "--format=pax", "-cf", "OUT"}},
  };
}

}  // namespace kitbag::archiver::testing
