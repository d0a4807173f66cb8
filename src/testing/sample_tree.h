// Trees of files for real archivers to pack: a sample tree with every kind of entry kitbag
// creates or skips, and sparse files with holes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kitbag::testing {

// Which names an archive format can hold.
enum class Names { kShort, kUstar, kAny };

// Builds a sample tree under `root` for archivers to pack: directories with modes, regular
// files with modes (empty and large ones too), long and non-ASCII names, symbolic links with
// short and long texts, and one hard link. Returns the number of regular files and symbolic
// links that an extraction creates (the hard link's second name is not created).
int makeSampleTree(const std::string& root, Names names, bool large);

// A sparse file of `size` bytes holding each text at its offset and holes elsewhere.
void makeSparseFile(const std::string& path, std::int64_t size,
                    const std::vector<std::pair<std::int64_t, std::string>>& islands);

}  // namespace kitbag::testing
