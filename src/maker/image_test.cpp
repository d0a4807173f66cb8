// Image over a stand-in docker that keeps a tiny image store in files: which commands run in
// which order, the result rules, and every log line at its level.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "logger/default.h"
#include "maker/image_opt.h"
#include "maker/maker.h"
#include "testing/cancel_from_thread.h"
#include "testing/docker_standin.h"
#include "testing/fd_capture.h"
#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace kitbag::maker {
namespace {

using testing::awaitFifo;
using testing::CancelFromThread;
using testing::DockerStandIn;
using testing::FdCapture;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::waitUntil;
using testing::writeFile;

// Turns the captured output into "Level message" lines, colour sequences dropped.
std::vector<std::string> logLines(const std::string& output) {
  // The level may be padded with spaces before the first bar; then come the timestamp, a second
  // bar and the message. Only the level and the message are captured, so that the expected lines
  // depend neither on the padding nor on the clock.
  static const std::regex line(R"(^(\w+) *\| \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2} \| (.*)$)");
  // Colour sequences are removed before matching, since the pattern is anchored at the level and
  // would not match a line that starts with one.
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  std::vector<std::string> lines;
  std::istringstream in(std::regex_replace(output, sgr, ""));
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    // A line of another shape is kept with a marker instead of being dropped, so stray output
    // makes the comparison fail and shows up in its message.
    lines.push_back(std::regex_match(text, m, line) ? m[1].str() + " " + m[2].str()
                                                    : "unparsed: " + text);
  }
  return lines;
}

// Debug logging for the duration of a test, Info again afterwards.
class DebugLogging {
 public:
  DebugLogging() { logger::SetLogLevel(logger::LogLevelDebug); }
  ~DebugLogging() { logger::SetLogLevel(logger::LogLevelInfo); }
};

// What the tests compare after one Image call: the error flattened to its text, and the captured
// log as logLines returns it.
struct Outcome {
  std::string result;  // empty on success
  std::vector<std::string> log;
};

Outcome runImage(const Context& ctx, const std::string& name, const std::vector<ImageOpt>& opts,
                 const ImageStepReport& onStep = {}) {
  // The level has to be raised before Image runs, since the expected logs include its Debug lines.
  // The guard puts it back to Info when this function returns, so tests that follow do not inherit
  // it.
  DebugLogging debug;
  FdCapture out(STDOUT_FILENO);
  Status st = NewMaker().Image(ctx, name, opts, onStep);
  return Outcome{st ? st->text() : std::string(), logLines(out.take())};
}

// The log with the number in each name of a docker temporary file written as "N".
std::vector<std::string> withTempNumbersHidden(std::vector<std::string> lines) {
  // Matches both naming schemes of the client's temporary file. The number differs from run to
  // run, so ".tmp-image.tar123" becomes ".tmp-image.tarN" and can be compared with a fixed text.
  static const std::regex temp(R"((\.docker_temp_|\.tmp-image\.tar)[0-9]+)");
  for (std::string& line : lines) line = std::regex_replace(line, temp, "$1N");
  return lines;
}

// The names in `dir`, sorted; empty when it does not exist.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a directory that cannot be opened yields the end iterator instead
  // of an exception, so the loop does not run and the result is empty.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// P is the image the tests ask for; F1, F2 and F3 serve as its fallbacks. All four differ, so a
// recorded command shows which reference it worked on.
const std::string P = "reg.test/app/p:1";
const std::string F1 = "mirror.test/app/p:1";
const std::string F2 = "alt.test/app/p:1";
const std::string F3 = "third.test/p:1";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: it would match at every position and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The Docker command a step stands for, written as the stand-in records it.
std::string stepCall(ImageStep step, const std::string& ref, const std::string& archive) {
  switch (step) {
    case ImageStep::kChecking:
      return "image inspect " + ref;
    case ImageStep::kPulling:
      // A step announced with the wrong kind of reference turns into a text that is no Docker
      // command, so the comparison fails and names the mix-up. The fallback pull below does the
      // same the other way round.
      return ref == P ? "pull " + ref : "primary pull of another reference " + ref;
    case ImageStep::kPullingFallback:
      return ref != P ? "pull " + ref : "fallback pull of the primary reference";
    case ImageStep::kTagging:
      // The step carries the fallback, which is the source of the tag; the target is the image
      // asked for, P in these tests.
      return "tag " + ref + " " + P;
    case ImageStep::kSaving:
      return "save -o " + archive + " " + ref;
  }
  // Reached only by a value outside the enumerators, as each of the five returns above.
  return "unknown step";
}

TEST(Image, Orders) {
  // The rows use designated initialisers, which must follow the declaration order of these fields.
  // A field that a row leaves out keeps its default: nothing present, nothing failing, no option
  // given, success wanted.
  struct Case {
    const char* name;
    std::vector<std::string> present = {};
    // Reference and exit status of each pull that shall fail. The rows give each failing command
    // its own number, for instance 11 for the primary pull, 12 and 13 for fallbacks and 14 for a
    // tag, so the wanted text shows whose failure was returned.
    std::vector<std::pair<std::string, int>> failPull = {};
    std::vector<std::pair<std::string, int>> failTag = {};
    // Zero plans no failure, yet the save can still fail: the rows where P never reached the store
    // expect exit status 21 from it. The planned failure uses 22 to stay distinct.
    int failSave = 0;
    std::vector<std::vector<std::string>> fallbackOptions = {};  // one WithImageFallback each
    bool save = false;
    bool force = false;
    bool cancelled = false;
    std::string want = {};
    std::vector<std::string> calls = {};  // "$S" stands for the archive path
    std::vector<std::string> log = {};    // "$S" likewise; "$DUMP" for the option dump line
    // The first line is the saved reference, the second where the image came from: "preloaded" if
    // it was there from the start, otherwise the reference it was pulled by. After a retag from F2
    // the text is P, then F2.
    std::string archive = {};             // expected archive text; empty: no archive written
  };
  // The fixed start of the option dump line; the record itself is appended for each row below.
  const std::string dump = "Debug maker.Image: name = " + P + ", opt = ";
  // In "fallback pulled but the tag fails, the save decides", the primary pull exits 11, F1 is
  // pulled, its tag exits 14, and the save still runs. P is not in the store, so the save exits 21
  // and that replaces the 14. The same row without a save returns 14.
  const Case cases[] = {
      {.name = "present, no save: only the presence test runs",
       .present = {P},
       .calls = {"image inspect " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP", "Info 镜像 " + P + " 已存在"}},
      {.name = "present, saved",
       .present = {P},
       .fallbackOptions = {{F1}},
       .save = true,
       .calls = {"image inspect " + P, "save -o $S " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP", "Info 镜像 " + P + " 已存在",
               "Debug 保存镜像 " + P + " 到 $S", "Info 镜像 " + P + " 保存到 $S 成功"},
       .archive = P + "\npreloaded\n"},
      {.name = "absent: primary pull, saved",
       .fallbackOptions = {{F1}},
       .save = true,
       .calls = {"image inspect " + P, "pull " + P, "save -o $S " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP", "Info 成功获取镜像: " + P,
               "Debug 保存镜像 " + P + " 到 $S", "Info 镜像 " + P + " 保存到 $S 成功"},
       .archive = P + "\n" + P + "\n"},
      {.name = "force pull skips the presence test",
       .present = {P},
       .force = true,
       .calls = {"pull " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP", "Info 成功获取镜像: " + P}},
      {.name = "primary fails, first fallback fails, second pulled and tagged",
       .failPull = {{P, 11}, {F1, 12}},
       .fallbackOptions = {{F1, F2}},
       .calls = {"image inspect " + P, "pull " + P, "pull " + F1, "pull " + F2,
                 "tag " + F2 + " " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP",
               "Debug 获取原始镜像 " + P + " 失败： exit status 11",
               "Info 开始获取镜像: " + P + " (" + F1 + ")",
               "Debug 获取镜像 " + P + " (" + F1 + ") 失败: exit status 12",
               "Info 开始获取镜像: " + P + " (" + F2 + ")",
               "Info 成功获取镜像: " + P + " (" + F2 + ")"}},
      {.name = "second fallback succeeds, then saved",
       .failPull = {{P, 11}, {F1, 12}},
       .fallbackOptions = {{F1, F2}},
       .save = true,
       .calls = {"image inspect " + P, "pull " + P, "pull " + F1, "pull " + F2,
                 "tag " + F2 + " " + P, "save -o $S " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP",
               "Debug 获取原始镜像 " + P + " 失败： exit status 11",
               "Info 开始获取镜像: " + P + " (" + F1 + ")",
               "Debug 获取镜像 " + P + " (" + F1 + ") 失败: exit status 12",
               "Info 开始获取镜像: " + P + " (" + F2 + ")",
               "Info 成功获取镜像: " + P + " (" + F2 + ")", "Debug 保存镜像 " + P + " 到 $S",
               "Info 镜像 " + P + " 保存到 $S 成功"},
       .archive = P + "\n" + F2 + "\n"},
      {.name = "every fallback fails: the last failure is returned",
       .failPull = {{P, 11}, {F1, 12}, {F2, 13}},
       .fallbackOptions = {{F1, F2}},
       .want = "exit status 13",
       .calls = {"image inspect " + P, "pull " + P, "pull " + F1, "pull " + F2},
       .log = {"Info 开始获取镜像: " + P, "$DUMP",
               "Debug 获取原始镜像 " + P + " 失败： exit status 11",
               "Info 开始获取镜像: " + P + " (" + F1 + ")",
               "Debug 获取镜像 " + P + " (" + F1 + ") 失败: exit status 12",
               "Info 开始获取镜像: " + P + " (" + F2 + ")",
               "Debug 获取镜像 " + P + " (" + F2 + ") 失败: exit status 13"}},
      {.name = "no fallbacks: the primary pull's failure is returned",
       .failPull = {{P, 11}},
       .want = "exit status 11",
       .calls = {"image inspect " + P, "pull " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP",
               "Debug 获取原始镜像 " + P + " 失败： exit status 11"}},
      {.name = "fallback pulled but the tag fails, no save",
       .failPull = {{P, 11}},
       .failTag = {{F1, 14}},
       .fallbackOptions = {{F1}},
       .want = "exit status 14",
       .calls = {"image inspect " + P, "pull " + P, "pull " + F1, "tag " + F1 + " " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP",
               "Debug 获取原始镜像 " + P + " 失败： exit status 11",
               "Info 开始获取镜像: " + P + " (" + F1 + ")",
               "Debug 重命名镜像 " + F1 + " => " + P + " 失败: exit status 14"}},
      {.name = "fallback pulled but the tag fails, the save decides",
       .failPull = {{P, 11}},
       .failTag = {{F1, 14}},
       .fallbackOptions = {{F1}},
       .save = true,
       .want = "exit status 21",
       .calls = {"image inspect " + P, "pull " + P, "pull " + F1, "tag " + F1 + " " + P,
                 "save -o $S " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP",
               "Debug 获取原始镜像 " + P + " 失败： exit status 11",
               "Info 开始获取镜像: " + P + " (" + F1 + ")",
               "Debug 重命名镜像 " + F1 + " => " + P + " 失败: exit status 14",
               "Debug 保存镜像 " + P + " 到 $S",
               "Debug 保存镜像 " + P + " 到 $S 失败: exit status 21"}},
      {.name = "only empty fallbacks: straight from the primary pull to the save",
       .failPull = {{P, 11}},
       .fallbackOptions = {{"", ""}},
       .save = true,
       .want = "exit status 21",
       .calls = {"image inspect " + P, "pull " + P, "save -o $S " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP",
               "Debug 获取原始镜像 " + P + " 失败： exit status 11",
               "Debug 保存镜像 " + P + " 到 $S",
               "Debug 保存镜像 " + P + " 到 $S 失败: exit status 21"}},
      {.name = "a later fallback option replaces the earlier list",
       .failPull = {{P, 11}, {F2, 12}},
       .fallbackOptions = {{F1}, {"", F2, F3}},
       .calls = {"image inspect " + P, "pull " + P, "pull " + F2, "pull " + F3,
                 "tag " + F3 + " " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP",
               "Debug 获取原始镜像 " + P + " 失败： exit status 11",
               "Info 开始获取镜像: " + P + " (" + F2 + ")",
               "Debug 获取镜像 " + P + " (" + F2 + ") 失败: exit status 12",
               "Info 开始获取镜像: " + P + " (" + F3 + ")",
               "Info 成功获取镜像: " + P + " (" + F3 + ")"}},
      {.name = "forced pull and fallback fail, the copy already present is saved",
       .present = {P},
       .failPull = {{P, 11}, {F1, 12}},
       .fallbackOptions = {{F1}},
       .save = true,
       .force = true,
       .calls = {"pull " + P, "pull " + F1, "save -o $S " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP",
               "Debug 获取原始镜像 " + P + " 失败： exit status 11",
               "Info 开始获取镜像: " + P + " (" + F1 + ")",
               "Debug 获取镜像 " + P + " (" + F1 + ") 失败: exit status 12",
               "Debug 保存镜像 " + P + " 到 $S", "Info 镜像 " + P + " 保存到 $S 成功"},
       .archive = P + "\npreloaded\n"},
      {.name = "obtained, but the save fails",
       .present = {P},
       .failSave = 22,
       .save = true,
       .want = "exit status 22",
       .calls = {"image inspect " + P, "save -o $S " + P},
       .log = {"Info 开始获取镜像: " + P, "$DUMP", "Info 镜像 " + P + " 已存在",
               "Debug 保存镜像 " + P + " 到 $S",
               "Debug 保存镜像 " + P + " 到 $S 失败: exit status 22"}},
      {.name = "cancelled: every remaining step fails without starting",
       .present = {P},
       .fallbackOptions = {{F1, F2}},
       .save = true,
       .cancelled = true,
       .want = "context canceled",
       .log = {"Info 开始获取镜像: " + P, "$DUMP",
               "Debug 获取原始镜像 " + P + " 失败： context canceled",
               "Info 开始获取镜像: " + P + " (" + F1 + ")",
               "Debug 获取镜像 " + P + " (" + F1 + ") 失败: context canceled",
               "Info 开始获取镜像: " + P + " (" + F2 + ")",
               "Debug 获取镜像 " + P + " (" + F2 + ") 失败: context canceled",
               "Debug 保存镜像 " + P + " 到 $S",
               "Debug 保存镜像 " + P + " 到 $S 失败: context canceled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so images, planned failures and recorded calls do not carry over.
    DockerStandIn docker;
    for (const auto& ref : c.present) docker.present(ref);
    for (const auto& [ref, code] : c.failPull) docker.failPull(ref, code);
    for (const auto& [ref, code] : c.failTag) docker.failTag(ref, code);
    if (c.failSave != 0) docker.failSave(c.failSave);
    const std::string archive = docker.dir() + "/out/image.tar";
    std::filesystem::create_directories(docker.dir() + "/out");

    std::vector<ImageOpt> opts;
    // One option for each inner list, in order. With the lists {F1} and {"", F2, F3} the second
    // replaces the first and loses its empty string, so F1 is never pulled.
    for (const auto& list : c.fallbackOptions) opts.push_back(WithImageFallback(list));
    if (c.save) opts.push_back(WithImageSave(archive));
    if (c.force) opts.push_back(WithImageForcePull());
    Context ctx;
    if (c.cancelled) ctx.cancel();

    imageOpt expected;
    // The same options applied to a fresh record give the dump that Image should log. The exact
    // text of a dump is pinned separately in the ConstructorsAndDump test.
    for (const auto& apply : opts) apply(expected);
    const std::string dumpLine = dump + dumpRecord(expected);

    std::vector<std::string> steps;
    // Steps are collected as command texts in the order they are announced, ready to be compared
    // with the calls.
    const Outcome got = runImage(ctx, P, opts, [&](ImageStep step, const std::string& ref) {
      steps.push_back(stepCall(step, ref, archive));
    });
    EXPECT_EQ(got.result, c.want);
    std::vector<std::string> wantCalls, wantLog;
    for (const auto& call : c.calls) wantCalls.push_back(replaceAll(call, "$S", archive));
    for (const auto& line : c.log) {
      wantLog.push_back(line == "$DUMP" ? dumpLine
                                        : replaceAll(replaceAll(line, "$S", archive), "$D",
                                                     docker.dir() + "/out"));
    }
    EXPECT_EQ(docker.calls(), wantCalls);
    // Each command was announced as its step just before it ran.
    if (!c.cancelled) {
      // Left out for the cancelled row: Image still announces each step there, but no command
      // starts, so the steps and the empty list of calls differ by design.
      EXPECT_EQ(steps, wantCalls);
    }
    EXPECT_EQ(withTempNumbersHidden(got.log), wantLog);
    if (c.archive.empty()) {
      // Also holds for rows that asked for a save which failed: no broken archive may stay behind.
      EXPECT_FALSE(std::filesystem::exists(archive));
    } else {
      EXPECT_EQ(readFile(archive), c.archive);
    }
    // Whatever the outcome, the save leaves nothing else beside the archive.
    EXPECT_EQ(entries(docker.dir() + "/out"), c.archive.empty()
                                                  ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"image.tar"});
  }
}

// The client hangs in the middle of its save and is killed by the cancellation. Image must then
// remove the temporary file of that client and nothing else, although the directory is full of
// files with similar names. Both naming schemes are tried, since the clean-up has to recognise
// either.
TEST(Image, CancelledSaveRemovesOnlyTheFileItLeft) {
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older client's temporary names" : "current client's temporary names");
    DockerStandIn docker;
    docker.present(P);
    docker.hangSave();
    if (older) docker.useOlderTempNames();
    const std::string dir = docker.dir() + "/out";
    const std::string archive = dir + "/image.tar";
    // What was there before the save stays, whatever its name.
    std::filesystem::create_directories(dir + "/.docker_temp_dir");
    // These two have names of the client's pattern but existed before the save, so a clean-up
    // going by name alone would delete them.
    writeFile(dir + "/.docker_temp_7", "earlier\n", 0600);
    writeFile(dir + "/.tmp-image.tar8", "earlier\n", 0600);
    writeFile(dir + "/other.tar", "whole\n", 0644);
    // A link with a temporary file's name: neither the link nor the file it points to may be
    // removed.
    std::filesystem::create_symlink("other.tar", dir + "/.tmp-image.tar9");
    // A whole archive of an earlier run. The hanging client never gets to replace it, so it must
    // survive with its content.
    writeFile(archive, "whole\n", 0644);
    Context ctx;
    // Another run's save of the same archive begins while this one runs.
    CancelFromThread canceller(ctx, [&] {
      awaitFifo(docker.startedFifo());
      // Written after the save has started, so being new and having a matching name is not enough
      // to make a file this save's own.
      writeFile(dir + (older ? "/.docker_temp_5" : "/.tmp-image.tar5"), "another run's\n", 0600);
    });
    const Outcome got = runImage(ctx, P, {WithImageSave(archive)});
    canceller.join();
    // The text of a client that was running when the cancellation came; one that had not started
    // would give "context canceled".
    EXPECT_EQ(got.result, "signal: killed");
    std::vector<std::string> want = {".docker_temp_7",
                                     ".docker_temp_dir",
                                     ".tmp-image.tar8",
                                     ".tmp-image.tar9",
                                     older ? ".docker_temp_5" : ".tmp-image.tar5",
                                     "image.tar",
                                     "other.tar"};
    // The other run's file has a different name in each round, so its sorted place differs too.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries(dir), want);
    // The names alone do not prove that the files were left untouched, so their contents are read
    // as well.
    EXPECT_EQ(readFile(dir + "/.docker_temp_7"), "earlier\n");
    EXPECT_EQ(readFile(dir + "/.tmp-image.tar8"), "earlier\n");
    EXPECT_EQ(readFile(archive), "whole\n");
    // Guards the subtraction below: with fewer than two lines, `end() - 2` would point before the
    // start.
    ASSERT_GE(got.log.size(), 2u);
    const std::vector<std::string> tail(got.log.end() - 2, got.log.end());
    // The failure is logged before the clean-up, so the removal line comes last. Hiding the number
    // makes the client's file look like the other run's here; the directory listing above is what
    // tells them apart.
    EXPECT_EQ(withTempNumbersHidden(tail),
              (std::vector<std::string>{
                  "Debug 保存镜像 " + P + " 到 " + archive + " 失败: signal: killed",
                  "Debug 删除保存失败留下的临时文件 " + dir +
                      (older ? "/.docker_temp_N" : "/.tmp-image.tarN")}));
  }
}

// True when this process holds `path` open, as the save does once it has found its client's
// temporary file.
bool heldHere(const std::string& path) {
  std::error_code ec;
  // Linux lists the open descriptors of a process there as links to their files, so the path must
  // be written the way the kernel reports it.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkEc;
    // A descriptor may be closed between the listing and this read. The error then goes to its own
    // code and the search continues with the next entry.
    if (std::filesystem::read_symlink(e.path(), linkEc) == path) return true;
  }
  return false;
}

// Here nothing is cancelled: the client ends by itself with status 1, either leaving its temporary
// file or having already renamed it to the archive's path. What it wrote must go in both cases,
// while a file that another run put at the same path must stay.
TEST(Image, SaveThatFailsByItselfRemovesOnlyWhatItsClientWrote) {
  struct Case {
    const char* name;
    bool older;
    std::string how;          // what the client does before it exits with status 1
    bool archiveBefore;       // a whole archive of an earlier run is at the archive's path
    bool anotherRunRenames;   // meanwhile another run's whole save lands at the archive's path
    std::string wantArchive;  // empty: none there at the end
    std::string wantRemoved;  // the Debug line's removal, "" for none
  };
  // After "rename" the file at the archive's path is the failed client's own, so it is removed,
  // and the earlier archive is gone because the rename replaced it. After "leave" only the
  // temporary file goes, and the archive's path keeps what it holds, be it the earlier archive or
  // another run's.
  const Case cases[] = {
      {"temporary file left", false, "leave", true, false, "whole\n",
       "临时文件 $D/.tmp-image.tarN"},
      {"temporary file left, older names", true, "leave", false, false, "",
       "临时文件 $D/.docker_temp_N"},
      {"renamed over the earlier archive", false, "rename", true, false, "", "归档 $D/image.tar"},
      {"renamed, older names", true, "rename", false, false, "", "归档 $D/image.tar"},
      {"another run's archive replaces the earlier one meanwhile", false, "leave", true, true,
       "another run's\n", "临时文件 $D/.tmp-image.tarN"},
      {"another run's archive appears meanwhile", true, "leave", false, true, "another run's\n",
       "临时文件 $D/.docker_temp_N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DockerStandIn docker;
    docker.present(P);
    // The client stops in mid-save until proceedSave tells it how to end, which gives the helper
    // thread time to arrange the directory.
    docker.stallSave();
    if (c.older) docker.useOlderTempNames();
    const std::string dir = docker.dir() + "/out";
    const std::string archive = dir + "/image.tar";
    std::filesystem::create_directories(dir);
    if (c.archiveBefore) writeFile(archive, "whole\n", 0644);
    // Follows the same naming scheme as the client under test, so the name does not set it apart.
    const std::string foreignTemp = dir + (c.older ? "/.docker_temp_5" : "/.tmp-image.tar5");
    // A second thread is needed because runImage blocks until the client exits, and the client
    // exits only after proceedSave.
    std::thread elsewhere([&] {
      awaitFifo(docker.startedFifo());
      // Another run's save begins beside this one.
      writeFile(foreignTemp, "another run's\n", 0600);
      // The client may go on only once the save has its temporary file open. Released earlier, it
      // could rename the file or exit before the save had found it, and the outcome would depend
      // on timing.
      EXPECT_TRUE(waitUntil([&] { return heldHere(docker.saveTempFile()); }))
          << "the save never took hold of its client's temporary file";
      if (c.anotherRunRenames) {
        // Written under another name and then renamed, so a whole archive appears in one step, and
        // as a different file from the one that was there.
        writeFile(dir + "/done.tmp", "another run's\n", 0600);
        std::filesystem::rename(dir + "/done.tmp", archive);
      }
      EXPECT_TRUE(docker.proceedSave(c.how, 1));
    });
    // The temporary context lives until the end of this full expression, which covers the whole
    // call. It is never cancelled.
    const Outcome got = runImage(Context(), P, {WithImageSave(archive)});
    // Joined before the checks, so the thread's own expectations are complete and it no longer
    // touches the directory.
    elsewhere.join();
    EXPECT_EQ(got.result, "exit status 1");
    std::vector<std::string> want = {"Debug 保存镜像 " + P + " 到 " + archive +
                                     " 失败: exit status 1"};
    if (!c.wantRemoved.empty())
      want.push_back("Debug 删除保存失败留下的" + replaceAll(c.wantRemoved, "$D", dir));
    // Guards the iterator arithmetic of the next check, which steps back from the end by the
    // number of wanted lines.
    ASSERT_GE(got.log.size(), want.size());
    EXPECT_EQ(
        withTempNumbersHidden({got.log.end() - static_cast<long>(want.size()), got.log.end()}),
        want);
    // Already in sorted order, because a leading dot sorts before the "i" of "image.tar".
    std::vector<std::string> wantEntries = {c.older ? ".docker_temp_5" : ".tmp-image.tar5"};
    if (!c.wantArchive.empty()) wantEntries.push_back("image.tar");
    EXPECT_EQ(entries(dir), wantEntries);
    if (!c.wantArchive.empty()) {
      EXPECT_EQ(readFile(archive), c.wantArchive);
    }
  }
}

// Tagging adds a name and removes none, so the store ends with both the fallback and the wanted
// reference.
TEST(Image, FallbackLeavesBothReferencesInTheStore) {
  DockerStandIn docker;
  docker.failPull(P, 11);
  Context ctx;
  const Outcome got = runImage(ctx, P, {WithImageFallback({F1})});
  EXPECT_EQ(got.result, "");
  EXPECT_TRUE(docker.has(F1));
  ASSERT_TRUE(docker.has(P));
  // The tag carries over where the image came from, which proves that P is the image pulled as F1
  // and not one from a pull of its own.
  EXPECT_EQ(docker.origin(P), F1 + "\n");
}

// Image does not stop at a cancellation; it goes through its remaining steps, each failing without
// starting a command. The killed pull gives "signal: killed", but the fallback and the save
// follow, and the save decides, so the result is "context canceled".
TEST(Image, CancelledDuringPrimaryPull) {
  DockerStandIn docker;
  docker.hangPull(P);
  const std::string archive = docker.dir() + "/image.tar";
  Context ctx;
  // Cancels once the stand-in announces that it is pulling (at most 10 s of waiting).
  CancelFromThread canceller(ctx, [&] { awaitFifo(docker.startedFifo()); });
  const Outcome got = runImage(ctx, P, {WithImageFallback({F1}), WithImageSave(archive)});
  canceller.join();
  EXPECT_EQ(got.result, "context canceled");
  // Neither the fallback's pull nor the save is recorded, although the log below mentions both.
  EXPECT_EQ(docker.calls(), (std::vector<std::string>{"image inspect " + P, "pull " + P}));
  const std::vector<std::string> wantLog = {
      "Info 开始获取镜像: " + P,
      "Debug maker.Image: name = " + P + ", opt = maker.imageOpt{Fallbacks:{\"" + F1 +
          "\"}, IgnoreFailure:false, ForcePull:false, Save:\"" + archive + "\"}",
      "Debug 获取原始镜像 " + P + " 失败： signal: killed",
      "Info 开始获取镜像: " + P + " (" + F1 + ")",
      "Debug 获取镜像 " + P + " (" + F1 + ") 失败: context canceled",
      "Debug 保存镜像 " + P + " 到 " + archive,
      "Debug 保存镜像 " + P + " 到 " + archive + " 失败: context canceled"};
  EXPECT_EQ(got.log, wantLog);
}

TEST(Image, InfoLinesOnlyWithoutDebug) {
  DockerStandIn docker;
  docker.failPull(P, 11);
  docker.failPull(F1, 12);
  Context ctx;
  FdCapture out(STDOUT_FILENO);
  // Called directly because runImage would turn Debug on. The failures with status 11 and 12 are
  // logged at Debug, so they must be absent and only the Info lines around them remain.
  Status st = NewMaker().Image(ctx, P, {WithImageFallback({F1, F2})});
  const std::vector<std::string> got = logLines(out.take());
  EXPECT_FALSE(st.has_value());
  const std::vector<std::string> want = {
      "Info 开始获取镜像: " + P, "Info 开始获取镜像: " + P + " (" + F1 + ")",
      "Info 开始获取镜像: " + P + " (" + F2 + ")", "Info 成功获取镜像: " + P + " (" + F2 + ")"};
  EXPECT_EQ(got, want);
}

TEST(Image, IgnoreFailureReportsSuccess) {
  DockerStandIn docker;
  docker.failPull(P, 11);
  Context ctx;
  // None of the option constructors sets this field, so the test writes to the record itself,
  // which it can do because it includes the internal header.
  const ImageOpt ignore = [](imageOpt& opt) { opt.IgnoreFailure = true; };
  // The same failing pull is run twice. The first call proves that it does fail, so the empty
  // result of the second can only come from the option.
  EXPECT_EQ(runImage(ctx, P, {}).result, "exit status 11");
  EXPECT_EQ(runImage(ctx, P, {ignore}).result, "");
}

TEST(ImageOpt, ConstructorsAndDump) {
  struct Case {
    const char* name;
    std::vector<ImageOpt> opts;
    std::string dump;
  };
  // The expected dumps are raw strings, so the backslash in the last row is a real character: the
  // path a"b is dumped with its quote escaped.
  const Case cases[] = {
      {"all zero",
       {},
       R"(maker.imageOpt{Fallbacks:{}, IgnoreFailure:false, ForcePull:false, Save:""})"},
      {"fallbacks without empty strings, order kept",
       {WithImageFallback({"", "b/c:1", "", "a:2"})},
       R"(maker.imageOpt{Fallbacks:{"b/c:1", "a:2"}, IgnoreFailure:false, ForcePull:false, Save:""})"},
      {"later fallback list replaces the earlier",
       {WithImageFallback({"x"}), WithImageFallback({"y"})},
       R"(maker.imageOpt{Fallbacks:{"y"}, IgnoreFailure:false, ForcePull:false, Save:""})"},
      {"save and force",
       {WithImageSave("/b/d i/a.tar"), WithImageForcePull()},
       R"(maker.imageOpt{Fallbacks:{}, IgnoreFailure:false, ForcePull:true, Save:"/b/d i/a.tar"})"},
      {"save with quotes is escaped",
       {WithImageSave("a\"b")},
       R"(maker.imageOpt{Fallbacks:{}, IgnoreFailure:false, ForcePull:false, Save:"a\"b"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    imageOpt opt;
    for (const auto& apply : c.opts) apply(opt);
    EXPECT_EQ(dumpRecord(opt), c.dump);
    // Formatting with "%#v" has to reach the record's own dump function and give the identical
    // text, which is what the Debug line of Image relies on.
    EXPECT_EQ(format("%#v", opt), c.dump);
  }
}

}  // namespace
}  // namespace kitbag::maker
