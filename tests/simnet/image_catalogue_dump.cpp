// Test support: prints the image catalogue as built, one row per line, so that harnesses know
// which references to serve and which archives to expect:
//   <primary>\t<fallback or ->\t<archive file>\t<force 0|1>
#include <cstdio>

#include "cmd/image_catalogue.h"

int main() {
  for (const kitbag::cmd::Images& row : kitbag::cmd::imageCatalogue()) {
    std::printf("%s\t%s\t%s\t%d\n", row.Name.c_str(),
                row.Fallback.empty() ? "-" : row.Fallback.c_str(), row.Save.c_str(),
                row.Force ? 1 : 0);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
