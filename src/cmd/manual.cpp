/*
 * Builds the text of the manual page that the command tree cannot supply. Each longer section has
 * its own function returning a finished string, and the page object collects these together with
 * the version, the summary and two sections written inline. Endpoints, bundle subdirectories,
 * download address and digest come from constants and functions shared with other code, so they
 * follow the build. The remaining prose is fixed text and has to be edited by hand when the
 * behaviour it describes changes.
 */
#include "cmd/manual.h"

#include <algorithm>

#include "cmd/bundle.h"
#include "cmd/make_binaries.h"
#include "kitbag/binaries_sha256.h"
#include "kitbag/endpoints.h"

namespace kitbag::cmd {

std::string endpointsSection() {
  std::string text =
      "The hosts this build of kitbag talks to, fixed when it was built (the CMake variable "
      "that set each, then its value):\n\n";
  // The first pass finds the longest variable name, so that the second can line the values up in
  // one column.
  size_t width = 0;
  for (const auto& [variable, value] : endpoints::kAll) width = std::max(width, variable.size());
  for (const auto& [variable, value] : endpoints::kAll) {
    // The padding cannot underflow, because width is at least the size of every name. With a width
    // of 25, a name of 23 characters gets 4 spaces and the longest gets 2.
    text += "  " + std::string(variable) + std::string(width - variable.size() + 2, ' ') +
            std::string(value) + "\n";
  }
  text += "\nmake binaries downloads:\n\n  " + tarURL();
  // Both branches begin with a blank line because the address above ends without a newline. The
  // manual test searches for words from each branch, so rewording either means changing the test
  // too.
  if (pinned::kBinariesSha256.empty()) {
    text +=
        "\n\nKITBAG_BINARIES_SHA256 is empty: the archive's SHA-256 is not checked (--debug "
        "shows it when the whole body had arrived by the archive's end).";
  } else {
    text += "\n\nand fails unless the archive's SHA-256 is (KITBAG_BINARIES_SHA256):\n\n  " +
            std::string(pinned::kBinariesSha256) +
            "\n\nunpacking it beside dependency/bin and putting it in place only once it matched.";
  }
  return text;
}

namespace {

// Where the bundle's parts go.
std::string bundleLayoutSection() {
  // The default of --dir is spelled out in this text, not read from the option, so the two must be
  // changed together.
  return "Everything is written below the bundle directory given by --dir "
         "(/root/orion2-installation by default):\n"
         "\n"
         "  <dir>/" +
         std::string(kImageSubdir) +
         "/*.tar   one docker save archive per catalogue image\n"
         "  <dir>/" +
         std::string(kBinSubdir) +
         "/          the unpacked Kubernetes binaries archive\n"
         "\n"
         "Images pulled or retagged by make images also stay in the local Docker image store.";
}

// What kitbag reads from its environment, and what it passes on.
std::string environmentSection() {
  return "NO_COLOR: when set to a non-empty value, log lines and the status line carry no "
         "colour.\n"
         "\n"
         "TERM: when \"dumb\", log lines carry no colour and there is no status line. Colour is "
         "also off when standard output is not a terminal; the status line, which make images "
         "and make binaries keep under the log, is shown only when standard error is a "
         "terminal.\n"
         "\n"
         "PATH: where wget, tar and docker are looked up; a program found only through a "
         "relative entry such as \".\" is refused.\n"
         "\n"
         "DOCKER_HOST: not read by kitbag itself; docker inherits the whole environment "
         "unchanged, so this and the other variables of the Docker client select the daemon.";
}

}  // namespace

cli::ManPage manual(const std::string& version) {
  cli::ManPage page;
  page.version = version;
  page.manual = "User Commands";
  page.summary = "build and installation tool for orion2";
  // Each entry pairs a heading with its body. The manual test expects the Endpoints heading in
  // capitals on the finished page.
  page.extraSections = {
      {"Bundle layout", bundleLayoutSection()},
      {"Exit status",
       "0 on success; 1 on any failure, including an unknown command, a bad flag, a failed "
       "dependency check and an interruption by SIGINT, SIGTERM or SIGHUP, which cancel the "
       "running step (a running docker is killed, a download is aborted). A second such "
       "signal ends kitbag at once with status 1."},
      {"Environment", environmentSection()},
      {"Endpoints", endpointsSection()},
      {"Examples",
       "  kitbag make images --dir /srv/bundle\n"
       "  kitbag make bin --dir /srv/bundle --debug\n"
       "  kitbag make --disable-dependency-check debs\n"
       "  kitbag help make\n"
       "  source <(kitbag completion bash)"},
  };
  return page;
}

}  // namespace kitbag::cmd
