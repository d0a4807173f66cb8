/*
 * Holds the command lines of real archivers as data and turns one of them into a finished run. An
 * entry's argv carries the word OUT where the archive path belongs; pack() swaps it in on a copy,
 * appends the given names and hands the result to run(). The entries for whole trees already say
 * what to pack, while the sparse ones stop after OUT and need names from the caller.
 */
#include "testing/packers.h"

#include "testing/programs.h"

namespace kitbag::testing {
namespace {

// With python3 -c, the word after the script is sys.argv[1], so the archive path that replaces OUT
// lands there. Sorting the listing fixes the order of the top-level entries; add() then descends
// into directories.
std::string pythonPack(const char* format) {
  return std::string(
             "import tarfile,sys,os\n"
             "t=tarfile.open(sys.argv[1],'w',format=tarfile.") +
         format +
         ")\n"
         "for n in sorted(os.listdir('.')):\n"
         "    t.add(n)\n"
         "t.close()\n";
}

}  // namespace

std::vector<Packer> packers() {
  return {
      {"gnutar-gnu", Names::kAny, {"tar", "--format=gnu", "-cf", "OUT", "."}},
      {"gnutar-oldgnu", Names::kAny, {"tar", "--format=oldgnu", "-cf", "OUT", "."}},
      {"gnutar-posix", Names::kAny, {"tar", "--format=posix", "-cf", "OUT", "."}},
      {"gnutar-ustar", Names::kUstar, {"tar", "--format=ustar", "-cf", "OUT", "."}},
      {"gnutar-v7", Names::kShort, {"tar", "--format=v7", "-cf", "OUT", "."}},
      {"bsdtar-pax", Names::kAny, {"bsdtar", "--format=pax", "-cf", "OUT", "."}},
      {"bsdtar-default", Names::kAny, {"bsdtar", "-cf", "OUT", "."}},
      {"bsdtar-ustar", Names::kUstar, {"bsdtar", "--format=ustar", "-cf", "OUT", "."}},
      {"python-gnu", Names::kAny, {"python3", "-c", pythonPack("GNU_FORMAT"), "OUT"}},
      {"python-pax", Names::kAny, {"python3", "-c", pythonPack("PAX_FORMAT"), "OUT"}},
  };
}

std::vector<Packer> sparsePackers() {
  auto gnu = [](const char* version) {
    return std::vector<std::string>{
        "tar", "--sparse", "--format=posix", std::string("--sparse-version=") + version,
        "-cf", "OUT"};
  };
  return {
      {"gnutar-sparse-0.0", Names::kAny, gnu("0.0")},
      {"gnutar-sparse-0.1", Names::kAny, gnu("0.1")},
      {"gnutar-sparse-1.0", Names::kAny, gnu("1.0")},
      {"bsdtar-pax-sparse", Names::kAny, {"bsdtar", "--format=pax", "-cf", "OUT"}},
  };
}

int pack(const Packer& packer, const std::string& cwd, const std::string& archive,
         const std::vector<std::string>& names) {
  std::vector<std::string> argv = packer.argv;
  for (std::string& a : argv) {
    // An argument is replaced when it equals OUT as a whole, not when it merely contains it.
    if (a == "OUT") a = archive;
  }
  argv.insert(argv.end(), names.begin(), names.end());
  return run(argv, cwd);
}

std::string missingPrograms(const std::vector<Packer>& list) {
  std::vector<std::string> programs;
  // The first word of argv is the program; the overload for strings drops repeats, so several tar
  // entries name tar once.
  for (const Packer& p : list) programs.push_back(p.argv.front());
  return missingPrograms(programs);
}

}  // namespace kitbag::testing
