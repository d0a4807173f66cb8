// The bundle's layout: where beneath the bundle directory (`Cfg.Make.Dir`) each command writes.
#pragma once

#include <string>
#include <string_view>

#include "core/path.h"
#include "opt/opt.h"

namespace kitbag::cmd {

// `make images` writes one archive per catalogue row here, `make binaries` unpacks here.
inline constexpr std::string_view kImageSubdir = "dependency/image";
inline constexpr std::string_view kBinSubdir = "dependency/bin";

// The directories themselves, joined lexically with the bundle directory.
inline std::string imageDir() { return joinPath({opt::Cfg.Make.Dir, kImageSubdir}); }
inline std::string binDir() { return joinPath({opt::Cfg.Make.Dir, kBinSubdir}); }

}  // namespace kitbag::cmd
