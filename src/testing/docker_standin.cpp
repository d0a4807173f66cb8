// The stand-in docker script and its file-backed image store.
#include "testing/docker_standin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "core/unique_fd.h"
#include "testing/files.h"
#include "testing/standin_script.h"
#include "testing/wait.h"

namespace kitbag::testing {
namespace {

// Each docker call is a separate process, so the script and the C++ methods share state only
// through files beneath d. The checks run in a fixed order: a pull looks at its hang marker, then
// its fail marker, then stores; a tag looks at its fail marker before the store; a save needs its
// reference in the store before any marker counts.
const char* const kDockerScript = R"SH(d='@DIR@'
printf '%s\n' "$*" >> "$d/calls"
enc() { printf '%s' "$1" | tr '/:' '__'; }
mark() { if [ -f "$d/fail/$1" ]; then exit "$(cat "$d/fail/$1")"; fi; }
case "${1:-}" in
  image) [ "$2" = inspect ] && [ $# -eq 3 ] && [ -f "$d/store/$(enc "$3")" ] || exit 1 ;;
  pull)
    [ $# -eq 2 ] || exit 64
    if [ -f "$d/hang/$(enc "$2")" ]; then echo up > "$d/started"; exec sleep 60; fi
    mark "pull-$(enc "$2")"
    printf '%s\n' "$2" > "$d/store/$(enc "$2")" ;;
  tag)
    [ $# -eq 3 ] || exit 64
    mark "tag-$(enc "$2")"
    [ -f "$d/store/$(enc "$2")" ] || exit 31
    cp "$d/store/$(enc "$2")" "$d/store/$(enc "$3")" ;;
  save)
    # As docker does: into a temporary file beside the archive, renamed only on success.
    [ "$2" = -o ] && [ $# -eq 4 ] || exit 64
    [ -f "$d/store/$(enc "$4")" ] || exit 21
    if [ -f "$d/older-temp-names" ]; then
      tmp="$(dirname "$3")/.docker_temp_$$"
    else
      tmp="$(dirname "$3")/.tmp-$(basename "$3")$$"
    fi
    # Held open while it is written, as the client holds it.
    exec 3> "$tmp"
    printf '%s\n' "$4" >&3
    printf '%s' "$tmp" > "$d/save-temp"
    if [ -f "$d/hang/save" ]; then echo up > "$d/started"; exec sleep 60; fi
    if [ -f "$d/stall/save" ]; then
      echo up > "$d/started"
      read -r how code < "$d/proceed"
      case "$how" in
        leave) exit "$code" ;;
        rename) exec 3>&-; mv "$tmp" "$3"; exit "$code" ;;
      esac
      exit 64
    fi
    # A client that fails by itself removes its temporary file.
    if [ -f "$d/fail/save" ]; then rm -f "$tmp"; mark save; fi
    cat "$d/store/$(enc "$4")" >&3
    exec 3>&-
    mv "$tmp" "$3" ;;
  *) exit 64 ;;
esac
)SH";

// Must map names exactly as enc() in the script does, or the two sides look at different files:
// "a/b:1" becomes "a_b_1" in both.
std::string encode(std::string ref) {
  for (char& ch : ref) {
    if (ch == '/' || ch == ':') ch = '_';
  }
  return ref;
}

}  // namespace

// path_ is built from tmp_, so tmp_ has to stay declared before it.
DockerStandIn::DockerStandIn() : path_("PATH", tmp_.path() + "/bin") {
  for (const char* sub : {"bin", "store", "fail", "hang", "stall"}) {
    std::filesystem::create_directories(dir() + "/" + sub);
  }
  std::string script = kDockerScript;
  // Only the first "@DIR@", five characters long, is replaced; the rest of the script reads the
  // directory from $d.
  script.replace(script.find("@DIR@"), 5, dir());
  writeFile(dir() + "/bin/docker", standInScript("docker", errorLog(), script), 0755);
  clearCalls();
}

// The body runs before the members are destroyed, so the error log is still in the temporary
// directory.
DockerStandIn::~DockerStandIn() { expectNoStandInErrors(errorLog()); }

void DockerStandIn::present(const std::string& ref) {
  writeFile(storeFile(ref), "preloaded\n", 0644);
}

bool DockerStandIn::has(const std::string& ref) const {
  return std::filesystem::exists(storeFile(ref));
}

// A tag copies the stored file, so after pulling A and tagging it B, origin(B) is "A" and a
// newline.
std::string DockerStandIn::origin(const std::string& ref) const { return readFile(storeFile(ref)); }

void DockerStandIn::failPull(const std::string& ref, int code) {
  mark("pull-" + encode(ref), code);
}

// Keyed by the source, whatever the target; the marked code wins over the 31 for an absent source.
void DockerStandIn::failTag(const std::string& source, int code) {
  mark("tag-" + encode(source), code);
}

void DockerStandIn::failSave(int code) { mark("save", code); }

void DockerStandIn::useOlderTempNames() { writeFile(dir() + "/older-temp-names", "", 0644); }

void DockerStandIn::hangSave() {
  writeFile(dir() + "/hang/save", "", 0644);
  // The FIFO must exist before the save starts: the script's redirection would otherwise create a
  // regular file and not wait for a reader.
  mkfifo(startedFifo().c_str(), 0600);
}

void DockerStandIn::stallSave() {
  writeFile(dir() + "/stall/save", "", 0644);
  mkfifo(startedFifo().c_str(), 0600);
  mkfifo((dir() + "/proceed").c_str(), 0600);
}

bool DockerStandIn::proceedSave(const std::string& how, int code) {
  // Non-blocking, so that a save that never came to wait cannot hang the test.
  UniqueFd fifo;
  waitUntil([&] {
    // Opening a FIFO for writing without blocking fails until a reader has it open, so success
    // shows that the script has reached its read.
    fifo.reset(open((dir() + "/proceed").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return fifo.valid();
  });
  // The script's read splits this at the space and stops at the newline: "leave 3" leaves the
  // temporary file and exits 3.
  const std::string word = how + " " + std::to_string(code) + "\n";
  return fifo.valid() &&
         write(fifo.get(), word.data(), word.size()) == static_cast<ssize_t>(word.size());
}

std::string DockerStandIn::saveTempFile() const { return readFile(dir() + "/save-temp"); }

void DockerStandIn::hangPull(const std::string& ref) {
  writeFile(dir() + "/hang/" + encode(ref), "", 0644);
  mkfifo(startedFifo().c_str(), 0600);
}

std::vector<std::string> DockerStandIn::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(dir() + "/calls"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void DockerStandIn::clearCalls() { writeFile(dir() + "/calls", "", 0644); }

std::string DockerStandIn::storeFile(const std::string& ref) const {
  return dir() + "/store/" + encode(ref);
}

void DockerStandIn::mark(const std::string& what, int code) {
  // The name must be the one the script hands its own mark(), which exits with the number in the
  // file: failPull("a/b:1", 7) writes "7" to fail/pull-a_b_1.
  writeFile(dir() + "/fail/" + what, std::to_string(code) + "\n", 0644);
}

}  // namespace kitbag::testing
