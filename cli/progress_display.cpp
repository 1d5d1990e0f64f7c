// Progress bar and summary lines (see progress_display.h).
#include "cli/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// A steady clock, so setting the system time during a run cannot bend the elapsed times. Only
// differences between two readings mean anything.
double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Asked again at each draw, so the bar follows a resized window. A failed query or a width under
// 20, including 0, gives 80.
int terminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

void clearBar(ProgressDisplay& display) {
  if (!display.barShown) return;
  std::fputs("\r\033[K", stderr);
  display.barShown = false;
}

// "[2/5] name.jpg  [#########...........]  45%", cut to the terminal's width.
void drawBar(ProgressDisplay& display) {
  const int columns = terminalColumns() - 1;  // the last column would wrap on some terminals
  // On 80 columns: 79 usable, a bar of 26 and 43 left for the label. The 10 taken off covers the
  // spaces, brackets and percentage. The upper limit of 40 also keeps the bar within `bar`.
  const int barWidth = std::clamp(columns / 3, 10, 40);
  const int room = columns - barWidth - 10;
  char bar[64];
  // Integer division rounds down: 45% of a bar of 26 fills 11 cells. The clamp keeps the fill
  // within the bar for any percentage.
  const int filled = barWidth * std::clamp(display.percent, 0, 100) / 100;
  for (int i = 0; i < barWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[barWidth] = '\0';
  std::string label = display.label;
  // On a narrow terminal `room - 3` is negative; passed to substr as a length it would turn into a
  // huge number and keep the whole label.
  if (static_cast<int>(label.size()) > room) label = label.substr(0, std::max(room - 3, 0)) + "...";
  std::fprintf(stderr, "\r\033[K%s  [%s] %3d%%", label.c_str(), bar, display.percent);
  std::fflush(stderr);
  display.barShown = true;
}

// A line that leaves the bar as it was.
void showLine(ProgressDisplay& display, const std::string& text) {
  // Read before clearBar, which resets the flag. The redraw uses the label and percentage still
  // held in `display`.
  const bool redraw = display.barShown;
  clearBar(display);
  std::fprintf(stderr, "quenta: %s\n", text.c_str());
  if (redraw) drawBar(display);
  std::fflush(stderr);
}

// Report mode: "KIND INDEX TEXT\n" in one write, so the main process reads whole lines.
void sendReport(const ProgressDisplay& display, char kind, const std::string& text) noexcept {
  char line[2048];
  int length = std::snprintf(line, sizeof line, "%c %d %s", kind, display.fileIndex, text.c_str());
  // snprintf returns the length the full text would need, not what it stored, so a long text is
  // cut here to 2046 characters, leaving a place for the newline.
  length = std::clamp(length, 0, static_cast<int>(sizeof line) - 2);
  // A newline inside the text would end the report early and make its rest look like another one.
  for (int i = 0; i < length; ++i)
    if (line[i] == '\n') line[i] = ' ';
  line[length] = '\n';
  // write may take only part of the line, so the loop goes on from where it stopped.
  for (const char* at = line; at < line + length + 1;) {
    const ssize_t done = write(display.reportFd, at, static_cast<std::size_t>(line + length + 1 - at));
    if (done <= 0) return;  // the main process is gone: nothing to tell
    at += done;
  }
}

}  // namespace

// Never picks Report: a worker's display has to be given that mode, its descriptor and its file
// index elsewhere.
DisplayMode chooseDisplayMode(bool quiet) {
  if (quiet) return DisplayMode::Quiet;
  return isatty(STDERR_FILENO) ? DisplayMode::Bar : DisplayMode::Lines;
}

void beginFile(ProgressDisplay& display, const std::string& name, int index, int total) {
  display.label = total > 1 ? "[" + std::to_string(index) + "/" + std::to_string(total) + "] " + name : name;
  // No real percentage equals -1, so the showProgress(0) below is not dropped as a repeat, even if
  // the previous file stopped at 0.
  display.percent = -1;
  display.startSeconds = nowSeconds();
  display.message.clear();
  display.notices.clear();
  showProgress(display, 0);
}

// A repeated percentage costs neither a redraw nor a report. Report mode sends each change; Lines
// and Quiet leave `percent` untouched.
void showProgress(ProgressDisplay& display, int percent) noexcept {
  if (percent == display.percent) return;
  if (display.mode == DisplayMode::Report) {
    display.percent = percent;
    char text[16];
    std::snprintf(text, sizeof text, "%d", percent);
    sendReport(display, 'P', text);
    return;
  }
  if (display.mode != DisplayMode::Bar) return;
  display.percent = percent;
  // drawBar builds strings and may throw; an exception leaving this noexcept function would end
  // the program.
  try {
    drawBar(display);
  } catch (...) {
    // No memory for the label: the bar misses one step.
  }
}

void finishFile(ProgressDisplay& display, const std::string& summary) {
  // Stored before the mode is looked at, so the file's record has its summary even when nothing is
  // shown.
  display.message = summary;
  if (display.mode == DisplayMode::Report) return sendReport(display, 'S', summary);
  clearBar(display);
  if (display.mode == DisplayMode::Quiet) return;
  std::fprintf(stderr, "quenta: %s\n", summary.c_str());
  std::fflush(stderr);
}

void abandonFile(ProgressDisplay& display) { clearBar(display); }

double elapsedSeconds(const ProgressDisplay& display) { return nowSeconds() - display.startSeconds; }

void showNotice(ProgressDisplay& display, const std::string& text) {
  display.notices.push_back(text);
  if (display.mode == DisplayMode::Report) return sendReport(display, 'N', text);
  if (display.mode == DisplayMode::Quiet) return;
  showLine(display, text);
}

// Has no Quiet check, unlike showNotice. A later problem or summary replaces `message`, while
// notices add up.
void showProblem(ProgressDisplay& display, const std::string& text) {
  display.message = text;
  if (display.mode == DisplayMode::Report) return sendReport(display, 'E', text);
  showLine(display, text);
}

void showDetail(ProgressDisplay& display, const std::string& text) {
  if (display.mode == DisplayMode::Report) return sendReport(display, 'V', text);
  if (display.mode == DisplayMode::Quiet) return;
  showLine(display, text);
}

std::string batchSummary(const BatchTally& tally) {
  const std::string total = std::to_string(tally.total);
  std::string line;
  // Failures take the first place: of 5 files with 1 failed and 1 skipped, the line reads "1 of 5
  // files failed, 3 written, 1 skipped".
  if (tally.failed > 0) {
    line =
        std::to_string(tally.failed) + " of " + total + " files failed, " + std::to_string(tally.written) + " written";
  } else if (tally.written == tally.total) {
    line = total + " files written";
  } else {
    line = std::to_string(tally.written) + " of " + total + " files written";
  }
  if (tally.skipped > 0) line += ", " + std::to_string(tally.skipped) + " skipped";
  char detail[64];
  // Both must be above zero: no rate is shown for unknown megapixels, and nothing is divided by
  // zero seconds.
  if (tally.megapixels > 0 && tally.seconds > 0)
    std::snprintf(detail, sizeof detail, " (%.2f s, %.1f MP/s)", tally.seconds, tally.megapixels / tally.seconds);
  else
    std::snprintf(detail, sizeof detail, " (%.2f s)", tally.seconds);
  return line + detail;
}

std::string timeLeftText(double elapsedSeconds, double fractionDone) {
  // Before a second or a few percent the pace is mostly start-up: no guess yet.
  if (elapsedSeconds < 1 || fractionDone < 0.02 || fractionDone >= 1) return std::string();
  // Assumes an even pace: 30 s for a quarter of the work gives 30 * 0.75 / 0.25 = 90, shown as
  // "about 1 min 30 s left". The 0.02 limit above also keeps the divisor from zero.
  const long left = std::lround(elapsedSeconds * (1 - fractionDone) / fractionDone);
  char text[64];
  if (left >= 3600) {
    std::snprintf(text, sizeof text, "about %ld h %02ld min left", left / 3600, left % 3600 / 60);
  } else if (left >= 60) {
    std::snprintf(text, sizeof text, "about %ld min %02ld s left", left / 60, left % 60);
  } else {
    // Less than half a second rounds to 0, which is shown as 1 while work remains.
    std::snprintf(text, sizeof text, "about %ld s left", std::max(left, 1L));
  }
  return text;
}
