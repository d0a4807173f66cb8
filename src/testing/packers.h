// The real archivers and formats the tests read: GNU tar in each format and sparse mode, bsdtar
// and Python's tarfile.
#pragma once

#include <string>
#include <vector>

#include "testing/sample_tree.h"

namespace kitbag::testing {

// One way of packing a tree with a real archiver.
struct Packer {
  std::string label;
  Names names;
  std::vector<std::string> argv;  // packs "." of the working directory into the file "OUT"
};

// The real archivers and formats the tests read; each needs its program on the search path.
std::vector<Packer> packers();

// The writers of sparse files in pax archives, each in its own map format; each packs the
// names after "OUT" (a placeholder for the archive) from the working directory.
std::vector<Packer> sparsePackers();

// Packs with `packer` in `cwd` into `archive`, the working directory's "." or the given
// `names`; returns the packer's exit status.
int pack(const Packer& packer, const std::string& cwd, const std::string& archive,
         const std::vector<std::string>& names = {});

// The programs of `list` that are not on the search path, each named once and separated by
// ", "; empty when all are there.
std::string missingPrograms(const std::vector<Packer>& list);

}  // namespace kitbag::testing
