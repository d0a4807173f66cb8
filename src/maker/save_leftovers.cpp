#include "maker/save_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "core/fs.h"
#include "core/path.h"
#include "logger/default.h"

namespace kitbag::maker {
namespace {

constexpr std::string_view kOlderTempPrefix = ".docker_temp_";
constexpr std::string_view kTempPrefix = ".tmp-";

struct CloseDir {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

std::vector<std::string> saveLeftovers(const std::string& archive) {
  const std::string path = cleanPath(archive);
  const std::vector<std::string_view> elems = splitPath(path);
  std::vector<std::string> names;
  if (elems.empty()) return names;  // "/" names no file
  const std::string dir = parentPath(path);
  const std::string ownPrefix = std::string(kTempPrefix) + std::string(elems.back());
  const std::unique_ptr<DIR, CloseDir> d(opendir(dir.c_str()));
  if (!d) return names;
  while (const dirent* e = readdir(d.get())) {
    const std::string_view name(e->d_name);
    if (!name.starts_with(kOlderTempPrefix) && !name.starts_with(ownPrefix)) continue;
    // Never a link or a directory, whatever its name: only what docker writes is taken.
    struct stat st {};
    if (fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) names.emplace_back(name);
  }
  return names;
}

void removeNewSaveLeftovers(const std::string& archive, const std::vector<std::string>& before) {
  const std::string dir = parentPath(cleanPath(archive));
  for (const std::string& name : saveLeftovers(archive)) {
    if (std::find(before.begin(), before.end(), name) != before.end()) continue;
    const std::string path = joinPath({dir, name});
    if (unlink(path.c_str()) != 0) {
      logger::Debug("删除保存失败留下的临时文件 %s 失败: %v", path, osError("unlink", path, errno));
      continue;
    }
    logger::Debug("删除保存失败留下的临时文件 %s", path);
  }
}

}  // namespace kitbag::maker
