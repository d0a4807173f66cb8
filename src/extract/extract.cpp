// The tar visitor behind extractTar, which the tar state machine drives: each entry's path is
// checked to stay beneath the destination, then the entry is handed to what creates its kind (a
// directory, a regular file, a symbolic link); every other kind (hard links, devices, FIFOs, ...)
// is skipped. Files are written through descriptors opened beneath the held destination without
// following symbolic links (destination_walker), and a failure of the archive's reading is put
// in the terms of what was being done: the file being written, or else the next header.
#include "extract/extract.h"

#include <optional>
#include <string_view>
#include <vector>

#include "core/path.h"
#include "extract/destination_walker.h"
#include "extract/directory_entry.h"
#include "extract/file_closer.h"
#include "extract/file_entry.h"
#include "extract/file_writer.h"
#include "extract/symlink_entry.h"
#include "logger/default.h"
#include "tar/tar_reader.h"

namespace kitbag::extract {

namespace {

using logger::Debug;

class Extractor final : public tar::TarVisitor {
 public:
  Extractor(const std::string& destDir, const EntryReport& onEntry, int into)
      : walker_(cleanPath(destDir), into, closer_), onEntry_(onEntry) {}

  Status OnEntry(const tar::TarEntry& entry) override;
  Status OnContent(std::int64_t offset, std::span<const std::uint8_t> bytes) override;
  Status OnEntryEnd() override;

  // The error for a read failure of the archive, in the terms of what was being done.
  Error readFailure(const Error& reason);
  int fileCount() const { return fileCount_; }

 private:
  Status openFile(const tar::TarEntry& entry, const std::string& target,
                  const std::vector<std::string_view>& elems);

  FileCloser closer_;  // before the walker and the writer, which use it
  DestinationWalker walker_;
  FileWriter writer_{closer_};
  const EntryReport& onEntry_;
  int fileCount_ = 0;
};

Status Extractor::OnEntry(const tar::TarEntry& entry) {
  const std::string& dest = walker_.dest();
  const std::string target = joinPath({dest, entry.name});
  Debug("解压文件: %s", entry.name);
  if (onEntry_) onEntry_(entry.name, fileCount_, 0);

  const char type = entry.typeflag;
  if (type != '5' && type != '0' && type != '2') {
    Debug("跳过不支持的文件类型: %s (type: %v)", entry.name,
          static_cast<int>(static_cast<unsigned char>(type)));
    return std::nullopt;
  }

  const std::optional<std::string> rel = relativePath(dest, target);
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    return refusal(entry, "its path leads outside the destination directory");
  }
  const std::vector<std::string_view> elems =
      splitPath(*rel == "." ? std::string_view() : std::string_view(*rel));
  switch (type) {
    case '5':
      return makeDirectoryEntry(walker_, entry, target, elems);
    case '0':
      return openFile(entry, target, elems);
    default:
      if (Status st = makeSymlinkEntry(walker_, entry, target, elems)) return st;
      ++fileCount_;
      return std::nullopt;
  }
}

Status Extractor::openFile(const tar::TarEntry& entry, const std::string& target,
                           const std::vector<std::string_view>& elems) {
  Result<OpenedFile> file = openFileEntry(walker_, closer_, entry, target, elems);
  if (!file) return file.error();
  writer_.start(std::move(file->fd), file->closeChecked, target, entry.sparseSize);
  return std::nullopt;
}

Status Extractor::OnContent(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  if (!writer_.writing()) return std::nullopt;  // content of an entry that is not created
  return writer_.write(offset, bytes);
}

Status Extractor::OnEntryEnd() {
  if (!writer_.writing()) return std::nullopt;
  if (Status st = writer_.finish()) return st;
  ++fileCount_;
  return std::nullopt;
}

Error Extractor::readFailure(const Error& reason) {
  if (writer_.writing()) return writer_.abandon(reason);
  Debug("读取 tar 条目失败: %v", reason);
  return wrap("failed to read tar header", reason);
}

}  // namespace

Status extractTar(stream::ByteSource& source, const std::string& destDir,
                  const EntryReport& onEntry, int into) {
  Extractor extractor(destDir, onEntry, into);
  tar::TarReader reader(extractor);
  const Status cut = source.PushTo(reader);
  if (!reader.ended() && !reader.failure()) reader.finish(cut);
  if (const auto& failure = reader.failure()) {
    if (failure->fromVisitor) return failure->error;
    return extractor.readFailure(failure->error);
  }
  Debug("解压完成，共 %d 个文件", extractor.fileCount());
  return std::nullopt;
}

}  // namespace kitbag::extract
