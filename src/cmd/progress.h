// What the status line says while the make commands work: for images the row, the reference,
// the step and the time spent; for binaries the bytes received, the rate, the files created
// and the entry being written. Drawn only when the line is active and a redraw is due, so it
// costs next to nothing per event. The lower layers feed it through callbacks that know nothing
// of terminals (the image step's report, the archiver's `OnProgress` and `OnTransfer`) and the
// context's heartbeat, which a blocked wait beats, so the times and the rate keep moving while a
// step blocks; without a terminal no callback and no heartbeat is set.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "logger/status_line.h"
#include "maker/image.h"

namespace kitbag::cmd {

// 0:42, 6:05, 1:02:03.
std::string clockDuration(std::chrono::seconds elapsed);
// 512 B, 1.5 KiB, 312 MiB, 1.2 GiB: one decimal below ten of the unit, none from there on.
std::string binaryBytes(std::int64_t bytes);
// 1,204.
std::string groupedCount(std::int64_t n);

using Clock = std::chrono::steady_clock;

// How often a waiting step lets the line move on.
inline constexpr std::chrono::milliseconds kHeartbeat{250};

// [12/39] docker.io/longhornio/longhorn-manager:v1.9.1  pulling  0:42  (total 6:05); a long
// reference loses its middle before the step and the times lose anything
class ImagesProgress {
 public:
  ImagesProgress(logger::StatusLine& line, int rows);
  // Row `row` (from 1) starts on the image `reference` with the step `first` (a row that is
  // always pulled checks nothing); drawn at once.
  void startRow(int row, const std::string& reference, maker::ImageStep first);
  // Drawn when due; while the fallback is tagged, the line names the row's own reference.
  void step(maker::ImageStep step, const std::string& reference);
  // Redraws when due, so the times keep moving while a command runs.
  void tick();

 private:
  void draw();

  logger::StatusLine& line_;
  int rows_;
  int row_ = 0;
  std::string name_;       // the row's own reference
  std::string reference_;  // the one the step works on
  maker::ImageStep step_ = maker::ImageStep::kChecking;
  Clock::time_point start_ = Clock::now(), rowStart_ = start_;
};

// What the binaries line says at one moment.
struct BinariesFigures {
  std::string archive;
  std::int64_t received = 0, total = -1;  // the total negative when the server sent no length
  double rate = -1;                       // bytes a second, negative before there is enough
  int files = 0;
  std::optional<std::string> entry;  // the entry being written, once there is one
};

// k8s-bin.tar  312 MiB / 1.2 GiB  25%  98 MiB/s  0:09 left  1,204 files  kube/bin/kubelet
// (the percentage and the time left when the server sent the length). Where the terminal is
// too narrow, the entry goes first, then the files, the time left, the rate and the archive's
// name; the bytes and the percentage stay to the end.
std::vector<logger::Field> binariesFields(const BinariesFigures& figures);

class BinariesProgress {
 public:
  BinariesProgress(logger::StatusLine& line, std::string archive);
  // `received` bytes of the body so far, of `total` (negative when the server sent no length).
  void transferred(std::int64_t received, std::int64_t total);
  // The entry `name` is about to be written, after `files` files and links.
  void entry(const std::string& name, int files);
  // Redraws when due, so the rate falls while the transfer stalls.
  void tick();

 private:
  void drawWhenDue();
  // Bytes a second over the last few seconds, or negative before there is enough to tell.
  double rate(Clock::time_point now);

  logger::StatusLine& line_;
  BinariesFigures figures_;
  std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;
};

}  // namespace kitbag::cmd
