// The per-shell completion scripts. Each one hands the words typed so far to
// `PROGRAM completion __complete` and turns its answer (one "word<TAB>description" line per
// candidate, then ":N", the number of a directive of completion_directive.h) into the shell's
// own form. A script names a directive as %{name}.
#include <string>
#include <string_view>

#include "cli/completion.h"

namespace kitbag::cli {

namespace {

// With "-n =:" a word such as "--dir=/tmp" arrives whole rather than split at "=". The slice sends
// cword words after the program name: for "%P make im", cword is 2 and "make" and "im" are passed.
// IFS is a newline so that descriptions with spaces stay in one element.
constexpr const char* kBash =
    R"SH(# bash completion for %P                                  -*- shell-script -*-

__%P_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local IFS=$'\n'
    local -a lines
    lines=($("${words[0]}" completion __complete "${words[@]:1:cword}" 2>/dev/null)) || return 0
    local n=${#lines[@]}
    [ "$n" -gt 0 ] || return 0
    local directive=${lines[n-1]#:}
    unset 'lines[n-1]'
    COMPREPLY=()
    if [ "$directive" = %{directories} ]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return 0
    fi
    local line
    for line in "${lines[@]}"; do
        COMPREPLY+=("${line%%$'\t'*}")
    done
}

complete -F __%P_complete %P
)SH";

// Arrays count from 1 here, so words[2,CURRENT] runs from the first argument through the word
// being typed, and the quoted (@) keeps an empty one. _describe splits at a colon, hence "a:b" is
// escaped to "a\:b". Autoloaded from fpath, the file body is itself the first completion call and
// must complete at once; sourced, it only registers the function.
constexpr const char* kZsh = R"SH(#compdef %P
# zsh completion for %P

__%P_complete() {
    local -a lines candidates
    local directive line
    lines=("${(@f)$(${words[1]} completion __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    (( ${#lines} > 0 )) || return 1
    directive=${lines[-1]#:}
    lines=("${(@)lines[1,-2]}")
    if [[ $directive == %{directories} ]]; then
        _files -/
        return
    fi
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        candidates+=("${${line%%$'\t'*}//:/\\:}:${line#*$'\t'}")
    done
    _describe -t commands '%P' candidates
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
    __%P_complete "$@"
else
    compdef __%P_complete %P
fi
)SH";

// The quotes around $current pass an empty word as an argument, which marks the start of a new
// word. Candidate lines are printed unchanged because fish reads a tab as the separator before a
// description. The -f option turns off file names, leaving directories to the directive branch.
constexpr const char* kFish = R"SH(# fish completion for %P

function __%P_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($tokens[1] completion __complete $tokens[2..-1] "$current" 2>/dev/null)
    or return
    set -l directive (string sub -s 2 -- $out[-1])
    set -e out[-1]
    if test "$directive" = %{directories}
        __fish_complete_directories "$current"
        return
    end
    printf '%s\n' $out
end

complete -c %P -f -a '(__%P_complete)'
)SH";

// The parsed command has no element for a word not yet begun, so an empty one is appended; without
// it the previous word would be completed instead. CompletionResult rejects an empty tooltip, so
// the word stands in for a missing description.
constexpr const char* kPowerShell = R"SH(# PowerShell completion for %P

Register-ArgumentCompleter -Native -CommandName '%P' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { "$_" })
    if ($wordToComplete -eq '') { $words += '' }
    $program = $commandAst.CommandElements[0].Value
    $lines = @(& $program completion __complete @words 2>$null)
    if ($lines.Count -eq 0) { return }
    $directive = $lines[-1].TrimStart(':')
    if ($directive -eq '%{directories}') {
        Get-ChildItem -Directory -Path "$wordToComplete*" -ErrorAction SilentlyContinue |
            ForEach-Object { [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderContainer', $_.Name) }
        return
    }
    $lines | Select-Object -SkipLast 1 | ForEach-Object {
        $word, $description = $_ -split "`t", 2
        if (-not $description) { $description = $word }
        [System.Management.Automation.CompletionResult]::new($word, $word, 'ParameterValue', $description)
    }
}
)SH";

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Resumes after the inserted text, so a replacement that itself contains `from` is not
    // expanded again without end. `from` must not be empty, since an empty string matches at every
    // position.
    at += to.size();
  }
  return text;
}

}  // namespace

std::string withProgram(std::string text, const std::string& program) {
  return replaced(std::move(text), "%P", program);
}

std::string_view completionTemplate(const std::string& shell) {
  // Any name other than the first three selects the PowerShell script. The view refers to a string
  // literal and stays valid for the whole run.
  return shell == "bash" ? kBash : shell == "zsh" ? kZsh : shell == "fish" ? kFish : kPowerShell;
}

std::string completionScript(const std::string& shell, const std::string& program) {
  std::string text = withProgram(std::string(completionTemplate(shell)), program);
  for (const auto& [directive, name] : kDirectives) {
    // Turns "%{directories}" into "1", the number the script compares with the answer's last line
    // once its colon is removed.
    text = replaced(std::move(text), "%{" + std::string(name) + "}",
                    std::to_string(static_cast<int>(directive)));
  }
  return text;
}

}  // namespace kitbag::cli
