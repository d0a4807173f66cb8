// A piece that does not fit behind what is buffered first sends the buffer out; a piece past a
// hole sends it out before the file position moves, so every byte lands at its own offset.
#include "extract/file_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/format.h"
#include "core/fs.h"
#include "logger/default.h"

namespace kitbag::extract {

namespace {

using logger::Debug;

constexpr std::size_t kCopyBuffer = std::size_t{256} * 1024;

Status writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

FileWriter::FileWriter(FileCloser& closer)
    : closer_(closer), buffer_(new std::uint8_t[kCopyBuffer]) {}

void FileWriter::start(UniqueFd fd, bool closeChecked, std::string path,
                       std::optional<std::int64_t> sparseSize) {
  out_ = std::move(fd);
  outCloseChecked_ = closeChecked;
  outPath_ = std::move(path);
  outOffset_ = 0;
  outSparseSize_ = sparseSize;
  buffered_ = 0;
}

Status FileWriter::flush() {
  const std::size_t n = buffered_;
  buffered_ = 0;
  if (n == 0) return std::nullopt;
  return writeAll(out_.get(), buffer_.get(), n, outPath_);
}

Error FileWriter::failure(const Error& reason) {
  out_.reset();
  Debug("写入文件失败 %s: %v", outPath_, reason);
  return Error(format("failed to write file %s: ", outPath_), reason);
}

Status FileWriter::write(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset != outOffset_) {
    // Past a hole of a sparse file: what was handed over goes first, then the file position.
    if (Status st = flush()) return failure(*st);
    if (::lseek(out_.get(), offset, SEEK_SET) < 0) {
      return failure(osError("lseek", outPath_, errno));
    }
  }
  outOffset_ = offset + static_cast<std::int64_t>(bytes.size());
  if (buffered_ + bytes.size() > kCopyBuffer) {
    if (Status st = flush()) return failure(*st);
    if (bytes.size() >= kCopyBuffer) {
      // Large pieces go straight from the input.
      if (Status st = writeAll(out_.get(), bytes.data(), bytes.size(), outPath_)) {
        return failure(*st);
      }
      return std::nullopt;
    }
  }
  std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
  return std::nullopt;
}

Status FileWriter::finish() {
  if (Status st = flush()) return failure(*st);
  // A sparse file's trailing hole is made by its size alone.
  if (outSparseSize_ && ::ftruncate(out_.get(), *outSparseSize_) != 0) {
    return failure(osError("ftruncate", outPath_, errno));
  }
  if (Status st = closer_.close(std::move(out_), outCloseChecked_, outPath_)) return failure(*st);
  return std::nullopt;
}

Error FileWriter::abandon(const Error& reason) {
  flush().ignore();
  return failure(reason);
}

}  // namespace kitbag::extract
