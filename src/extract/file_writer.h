// Writing a file entry's content. The tar reader hands on each piece of content with its offset
// in the file, so a sparse file's holes are seeked over and never written, and its trailing hole
// is made by its size alone. Content is copied through one fixed-size buffer, so small input
// pieces become large writes; pieces as large as the buffer go straight from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "core/unique_fd.h"
#include "extract/file_closer.h"

namespace kitbag::extract {

class FileWriter {
 public:
  // Written files go to `closer` once written to their end.
  explicit FileWriter(FileCloser& closer);

  // Takes `fd`, just opened for the file at `path`, as the file the next content goes to;
  // `sparseSize` is the size a sparse file is to have.
  void start(UniqueFd fd, bool closeChecked, std::string path,
             std::optional<std::int64_t> sparseSize);
  // Whether a file is being written: content of an entry that is not created is dropped.
  bool writing() const { return out_.valid(); }
  // The next piece of the file's content, which goes at `offset`.
  Status write(std::int64_t offset, std::span<const std::uint8_t> bytes);
  // Writes out what is buffered, gives the file its size and closes it.
  Status finish();
  // The error for a read failure inside the file's content: what arrived stays on disk, and the
  // read failure is the one reported, whatever the flush meets.
  Error abandon(const Error& reason);

 private:
  Status flush();
  // Lets go of the file, failed with `reason`, and says so in the terms of writing it.
  Error failure(const Error& reason);

  FileCloser& closer_;
  // The regular file being written: where the next byte handed over goes, and for a sparse
  // file the size it is to have.
  UniqueFd out_;
  bool outCloseChecked_ = false;
  std::string outPath_;
  std::int64_t outOffset_ = 0;
  std::optional<std::int64_t> outSparseSize_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffered_ = 0;
};

}  // namespace kitbag::extract
