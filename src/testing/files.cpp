/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged; neither function reports a
 * failure.
 */
#include "testing/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace kitbag::testing {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, std::string_view content, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // Sets the exact bits, which the umask would otherwise trim, once the stream is closed.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

}  // namespace kitbag::testing
