// File-system helpers shared by the commands. Failures carry the operating system's reason in
// the form "OPERATION PATH: REASON", so the caller can return them unchanged to the user.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.h"

namespace kitbag {

// "OPERATION PATH: REASON" for the errno value `err`, in the platform's wording.
Error osError(const std::string& operation, const std::string& path, int err);

// Creates `path` and any missing parents with `mode` (before the umask). An existing directory
// is success; the failure names the directory that could not be created.
Status makeDirAll(const std::string& path, mode_t mode);

}  // namespace kitbag
