// The bundle's layout: where beneath the bundle directory each command writes. The directory
// is passed in, so only the hooks and run actions that call these read it from the options.
#pragma once

#include <string>
#include <string_view>

#include "core/path.h"

namespace kitbag::cmd {

// `make images` writes one archive per catalogue row here, `make binaries` unpacks here.
inline constexpr std::string_view kImageSubdir = "dependency/image";
inline constexpr std::string_view kBinSubdir = "dependency/bin";

// The directories themselves, joined lexically with `bundleDir`.
inline std::string imageDir(std::string_view bundleDir) {
  return joinPath({bundleDir, kImageSubdir});
}
inline std::string binDir(std::string_view bundleDir) { return joinPath({bundleDir, kBinSubdir}); }

}  // namespace kitbag::cmd
