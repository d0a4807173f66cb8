// Search-path lookup rules: absolute entries in order, relative entries refused, unset or empty
// search paths finding nothing, directories and non-executable files.
#include "maker/program_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace kitbag::maker {
namespace {

using testing::TempDir;
using testing::writeFile;

// Compared as whole strings, so rewording the message or its quoting in the lookup must be
// mirrored here.
const std::string kNotFound = "exec: \"wget\": executable file not found in $PATH";
const std::string kRelative =
    "exec: \"wget\": cannot run executable found relative to current directory";

// Restores the working directory on every way out of a test.
class ScopedCwd {
 public:
  // The old directory is read in the initialiser, before the body changes it; the destructor
  // depends on that order.
  explicit ScopedCwd(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }

 private:
  std::filesystem::path saved_;
};

TEST(LookPath, Table) {
  TempDir tmp;
  const std::string& d = tmp.path();
  ASSERT_FALSE(d.empty());
  // The last entry makes a directory called wget inside dir, which the lookup must pass over
  // because it is not a regular file.
  for (const char* sub : {"abs", "abs2", "noexec", "dir/wget"}) {
    std::filesystem::create_directories(d + "/" + sub);
  }
  writeFile(d + "/abs/wget", "#!/bin/sh\n", 0755);
  writeFile(d + "/abs2/wget", "#!/bin/sh\n", 0755);
  writeFile(d + "/noexec/wget", "#!/bin/sh\n", 0644);
  writeFile(d + "/wget", "#!/bin/sh\n", 0755);  // reachable through "." and empty entries
  // Declared after tmp and so destroyed before it: the working directory is restored before the
  // temporary directory goes away.
  ScopedCwd cwd(d);

  struct Case {
    const char* name;
    // Optional, so that an unset search path and an empty one are separate rows.
    std::optional<std::string> searchPath;
    std::string program;
    std::string wantPath;   // empty when a failure is expected
    std::string wantError;  // empty when success is expected
  };
  // In the row for an absolute entry after dot, "." finds the executable d/wget and only notes a
  // relative match; the scan goes on and returns d/abs2/wget. The path ":" splits into two empty
  // entries, both read as ".", so the noted match becomes the refusal.
  const Case cases[] = {
      {"unset search path", std::nullopt, "wget", "", kNotFound},
      {"empty search path", "", "wget", "", kNotFound},
      {"one absolute entry", d + "/abs", "wget", d + "/abs/wget", ""},
      {"missing entries are skipped", d + "/none:" + d + "/abs", "wget", d + "/abs/wget", ""},
      {"first match wins", d + "/abs:" + d + "/abs2", "wget", d + "/abs/wget", ""},
      {"trailing separator in entry", d + "/abs2/", "wget", d + "/abs2/wget", ""},
      {"dot entry", ".", "wget", "", kRelative},
      {"only empty entries", ":", "wget", "", kRelative},
      {"trailing empty entry", d + "/none:", "wget", "", kRelative},
      {"relative directory entry", "abs", "wget", "", kRelative},
      {"absolute entry after dot wins", ".:" + d + "/abs2", "wget", d + "/abs2/wget", ""},
      {"directory of that name", d + "/dir", "wget", "", kNotFound},
      {"non-executable file is left to the start", d + "/noexec", "wget", d + "/noexec/wget", ""},
      {"executable preferred over non-executable", d + "/noexec:" + d + "/abs", "wget",
       d + "/abs/wget", ""},
      {"not anywhere", d + "/none:" + d + "/abs", "tar", "",
       "exec: \"tar\": executable file not found in $PATH"},
      {"name with a separator is used as it is", d + "/abs", "sub/wget", "sub/wget", ""},
      {"empty name", d + "/abs", "", "", "exec: \"\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> sp;
    // The view borrows the row's string, which outlives the call.
    if (c.searchPath) sp = *c.searchPath;
    Result<std::string> got = lookPath(c.program, sp);
    // A wrong outcome ends the whole test, as there is then no value or error to compare; a wrong
    // text lets later rows run.
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got.value(), c.wantPath);
    } else {
      ASSERT_FALSE(got.ok()) << got.value();
      EXPECT_EQ(got.error().text(), c.wantError);
    }
  }
}

}  // namespace
}  // namespace kitbag::maker
