// What the shell completes in place of the word being typed. The hidden `__complete` command
// ends its answer with ":N", N being the directive's number, and each shell's script
// (completion_scripts.cpp) writes a directive as "%{name}", which is replaced by the number
// from this table when the script is printed: the numbers are written here only.
#pragma once

#include <string_view>

namespace kitbag::cli {

enum class CompletionDirective {
  kWords = 0,        // the words `__complete` listed, none for a flag's free value
  kDirectories = 1,  // directory names, found by the shell
};

struct NamedDirective {
  CompletionDirective directive;
  std::string_view name;
};

inline constexpr NamedDirective kDirectives[] = {
    {CompletionDirective::kWords, "words"},
    {CompletionDirective::kDirectories, "directories"},
};

}  // namespace kitbag::cli
