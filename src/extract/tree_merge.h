// Moving an unpacked tree into a destination that already holds one: directories merged, files
// and links replaced by rename, nothing copied. What may be replaced follows the extraction's
// rules, and every entry is checked before the first one moves, so a conflict leaves the
// destination as it was.
#pragma once

#include <string>

#include "core/error.h"

namespace kitbag::extract {

// Moves what the directory `from` holds into the directory `to`, which `toPath` names in
// messages; `from` is left holding what it replaced, for the caller to remove. Fails on the
// first entry that the extraction would have refused or failed on, before anything moved.
Status mergeTree(int from, int to, const std::string& toPath);

}  // namespace kitbag::extract
