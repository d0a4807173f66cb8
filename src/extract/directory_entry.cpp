// A containment refusal is reported as it is; any other failure in the terms of the directory.
#include "extract/directory_entry.h"

#include <sys/types.h>

#include "core/format.h"
#include "logger/default.h"

namespace kitbag::extract {

namespace {

using logger::Debug;

}  // namespace

Status makeDirectoryEntry(DestinationWalker& walker, const tar::TarEntry& entry,
                          const std::string& target, const std::vector<std::string_view>& elems) {
  const mode_t mode = static_cast<mode_t>(entry.mode) & 0777;
  DirWalk walk = walker.openDirs(entry, elems, mode, LastElement::kMayLinkToDirectory);
  switch (walk.end) {
    case DirWalk::End::kRefused:
      return *walk.error;
    case DirWalk::End::kFailed:
      Debug("创建目录失败 %s: %v", target, *walk.error);
      return Error(format("failed to create directory %s: ", target), *walk.error);
    default:
      return std::nullopt;
  }
}

}  // namespace kitbag::extract
