/*
 * Reads and writes whole files and turns a directory tree into text that tests can compare. The
 * tree description reads regular files through the same reader as the tests, and looks at each
 * entry without following links.
 */
#include "testing/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace kitbag::testing {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, std::string_view content, unsigned mode) {
  {
    // The inner scope closes the stream, so the content is flushed before the mode changes, even
    // to a read-only one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // Set explicitly because the umask limits the mode of a newly created file.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string describeTree(const std::string& root) {
  namespace fs = std::filesystem;
  // The link's own status is used, so a dangling link as root is not "(absent)".
  if (!fs::exists(fs::symlink_status(root))) return "(absent)";
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const fs::file_status st = e.symlink_status();
    // Lexically: a link's path must not be resolved to its target's.
    const std::string rel = e.path().lexically_relative(root).string();
    std::ostringstream octal;
    octal << std::oct << (static_cast<unsigned>(st.permissions()) & 0777);
    const std::string bits = octal.str();
    if (fs::is_symlink(st)) {
      lines.push_back(rel + " -> " + fs::read_symlink(e.path()).string());
    } else if (fs::is_directory(st)) {
      lines.push_back(rel + "/ " + bits);
    } else if (!fs::is_regular_file(st)) {
      lines.push_back(rel + " " + bits + " (neither a file, a directory nor a link)");
    } else {
      lines.push_back(rel + " " + bits + " " + readFile(e.path()));
    }
  }
  // Directory iteration has no specified order, so equal trees could otherwise differ.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace kitbag::testing
