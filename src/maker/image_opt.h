// The option record of one Image call, internal to the maker module. It dumps itself for "%#v"
// with the type and every field in order.
#pragma once

#include <string>
#include <vector>

namespace kitbag::maker {

struct imageOpt {
  std::vector<std::string> Fallbacks;  // alternative references, tried in order
  bool IgnoreFailure = false;          // report success whatever happened
  bool ForcePull = false;              // pull even when present
  std::string Save;                    // archive path; empty means no save
};

// maker.imageOpt{Fallbacks:{"a"}, IgnoreFailure:false, ForcePull:false, Save:""}
std::string dumpRecord(const imageOpt& opt);

}  // namespace kitbag::maker
