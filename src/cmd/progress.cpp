/*
 * Turns progress events of the image and binaries work into text for a logger::StatusLine. Events
 * store their figures first and then redraw only if the line is due, so a skipped redraw loses
 * nothing: the next one shows the latest state. ImagesProgress composes its line in draw(), and
 * startRow has to come first because it sets the row, the name and the start time that later draws
 * use. BinariesProgress refreshes the rate and hands its figures to binariesFields, which ranks
 * them for narrow terminals.
 */
#include "cmd/progress.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace kitbag::cmd {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

const char* stepName(maker::ImageStep step) {
  switch (step) {
    case maker::ImageStep::kChecking:
      return "checking";
    case maker::ImageStep::kPulling:
      return "pulling";
    case maker::ImageStep::kPullingFallback:
      return "pulling the fallback";
    case maker::ImageStep::kTagging:
      return "tagging";
    case maker::ImageStep::kSaving:
      return "saving";
  }
  return "";
}

// The rate is measured over this much of the recent past.
constexpr auto kRateWindow = std::chrono::seconds(3);
constexpr auto kRateMinimum = std::chrono::milliseconds(500);

}  // namespace

// Negative input counts as zero, and hours appear only from 3600 seconds on. For 3723 the parts
// are 3723 / 3600 = 1, 62 % 60 = 2 and 3723 % 60 = 3, giving 1:02:03.
std::string clockDuration(std::chrono::seconds elapsed) {
  const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string binaryBytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes < 0 ? 0 : bytes) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stops at the last unit, so the index stays inside the table.
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (value < 10) {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  }
  return text;
}

std::string groupedCount(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? 0 : n);
  // Works from the right so that the positions still to come do not shift: 1234567 takes a comma
  // at 4, then at 1.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

ImagesProgress::ImagesProgress(logger::StatusLine& line, int rows) : line_(line), rows_(rows) {}

void ImagesProgress::startRow(int row, const std::string& reference, maker::ImageStep first) {
  row_ = row;
  name_ = reference;
  reference_ = reference;
  step_ = first;
  rowStart_ = Clock::now();
  // A new row shows at once: the line must not go on naming the row before.
  draw();
}

void ImagesProgress::step(maker::ImageStep step, const std::string& reference) {
  step_ = step;
  // The fallback is tagged as the row's own reference: that is the name it ends up with.
  reference_ = step == maker::ImageStep::kTagging ? name_ : reference;
  if (line_.due()) draw();
}

void ImagesProgress::tick() {
  if (line_.due()) draw();
}

void ImagesProgress::draw() {
  const auto now = Clock::now();
  line_.show("[" + std::to_string(row_) + "/" + std::to_string(rows_) + "]", " ", reference_,
             std::string("  ") + stepName(step_) + "  " +
                 clockDuration(duration_cast<seconds>(now - rowStart_)) + "  (total " +
                 clockDuration(duration_cast<seconds>(now - start_)) + ")");
}

std::vector<logger::Field> binariesFields(const BinariesFigures& f) {
  // How long each figure stays as the terminal narrows: the higher, the longer.
  enum Keep { kEntry, kFiles, kLeft, kRate, kArchive, kPercentage, kBytes };
  // Guards the division below against a zero or unknown total, and keeps the percentage from
  // passing 100 if more arrives than announced.
  const bool sized = f.total > 0 && f.received <= f.total;
  std::vector<logger::Field> fields = {{f.archive, kArchive}};
  fields.push_back(
      {binaryBytes(f.received) + (f.total >= 0 ? " / " + binaryBytes(f.total) : ""), kBytes});
  if (sized) fields.push_back({std::to_string(f.received * 100 / f.total) + "%", kPercentage});
  if (f.rate >= 0) {
    fields.push_back({binaryBytes(static_cast<std::int64_t>(f.rate)) + "/s", kRate});
    // A rate of 0 gives no finite time left. With 112 MiB to go at 17 MiB/s, 6.59 seconds round to
    // 0:07.
    if (sized && f.rate > 0) {
      const auto left = std::llround(static_cast<double>(f.total - f.received) / f.rate);
      fields.push_back({clockDuration(seconds(left)) + " left", kLeft});
    }
  }
  if (f.entry) {
    fields.push_back({groupedCount(f.files) + (f.files == 1 ? " file" : " files"), kFiles});
    fields.push_back({*f.entry, kEntry, true});
  }
  return fields;
}

BinariesProgress::BinariesProgress(logger::StatusLine& line, std::string archive) : line_(line) {
  figures_.archive = std::move(archive);
}

void BinariesProgress::transferred(std::int64_t received, std::int64_t total) {
  figures_.received = received;
  figures_.total = total;
  drawWhenDue();
}

void BinariesProgress::entry(const std::string& name, int files) {
  figures_.entry = name;
  figures_.files = files;
  drawWhenDue();
}

void BinariesProgress::tick() { drawWhenDue(); }

// Adds a sample, then drops old ones until the front is the newest that is at least kRateWindow
// old, or the oldest held if none is. With samples at 0, 1, 2 and 4 seconds and now at 4, the
// front becomes the one at 1.
double BinariesProgress::rate(Clock::time_point now) {
  samples_.emplace_back(now, figures_.received);
  while (samples_.size() > 2 && now - samples_[1].first >= kRateWindow) samples_.pop_front();
  const auto span = now - samples_.front().first;
  // Also covers the first call, where the only sample is the one just added and the span is zero.
  if (span < kRateMinimum) return -1;
  return static_cast<double>(figures_.received - samples_.front().second) /
         std::chrono::duration<double>(span).count();
}

void BinariesProgress::drawWhenDue() {
  // Returning before rate() means that samples are taken only when a draw follows.
  if (!line_.due()) return;
  figures_.rate = rate(Clock::now());
  line_.show(binariesFields(figures_));
}

}  // namespace kitbag::cmd
