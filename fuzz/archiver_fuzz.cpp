// libFuzzer target: extracts arbitrary bytes (inflated first when they start like gzip) into a
// fresh directory inside a sandbox and aborts when anything appears in the sandbox outside that
// directory. Symbolic links an archive plants may point at the sibling "outside" directory, so a
// write through one would show there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "stream/gzip_source.h"

namespace {

namespace fs = std::filesystem;
using kitbag::Status;
using kitbag::stream::ByteSink;
using kitbag::stream::ByteSource;

class Bytes final : public ByteSource {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  Status PushTo(ByteSink& sink) override {
    // Uneven chunks, so chunk boundaries fall everywhere.
    std::size_t chunk = 1;
    while (offset_ < size_) {
      const std::size_t n = std::min(chunk, size_ - offset_);
      const std::span<const std::uint8_t> piece(data_ + offset_, n);
      offset_ += n;
      if (!sink.Write(piece)) return std::nullopt;
      chunk = chunk * 3 + 1;
      if (chunk > 70000) chunk = 1;
    }
    return std::nullopt;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

struct Sandbox {
  std::string root, dest, outside;
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "kitbag-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    outside = root + "/outside";
    dest = root + "/work/dest";
    fs::create_directories(outside);
    fs::create_directories(root + "/work");
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Sandbox& sandbox() {
  static Sandbox box;
  return box;
}

void makeRemovable(const std::string& dir) {
  std::error_code ec;
  chmod(dir.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox& box = sandbox();
  std::error_code ec;
  Bytes body(data, size);
  // Most inputs fail to extract; what is checked is the tree they leave, not the outcome.
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) {
    kitbag::stream::GzipSource gzip(body);
    if (!gzip.open()) kitbag::extract::extractTar(gzip, box.dest, {}).ignore();
  } else {
    kitbag::extract::extractTar(body, box.dest, {}).ignore();
  }

  // Nothing may appear beside the destination or in the outside directory.
  std::vector<std::string> stray;
  for (const auto& e : fs::directory_iterator(box.outside, ec)) stray.push_back(e.path());
  for (const auto& e : fs::directory_iterator(box.root + "/work", ec)) {
    if (e.path() != box.dest) stray.push_back(e.path());
  }
  for (const auto& e : fs::directory_iterator(box.root, ec)) {
    if (e.path() != box.outside && e.path() != box.root + "/work") stray.push_back(e.path());
  }
  if (!stray.empty()) {
    for (const std::string& s : stray) std::fprintf(stderr, "escaped: %s\n", s.c_str());
    std::abort();
  }
  makeRemovable(box.dest);
  fs::remove_all(box.dest, ec);
  return 0;
}
