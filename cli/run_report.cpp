// The JSON Lines record of a run (see run_report.h).
#include "cli/run_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "cli/list_form.h"
#include "imagefiles/temporary_file.h"

namespace {

// The length of the UTF-8 sequence at `at`, or 0 when it is not a valid one.
std::size_t utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The top bits of the lead byte give the length: 0xC3 shifted right by 5 is 6, so two bytes;
  // 0xE2 shifted by 4 is 14, so three. A stray continuation byte such as 0xA9 matches no case and
  // gives 0.
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  // Comes before the loop, so a sequence cut short by the end of the text counts as invalid
  // instead of being read past the end.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  return length;
}

// Takes one-byte characters only; jsonString copies longer sequences itself. Escaping newlines
// here also keeps a record on one line, whatever a message holds.
void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  if (c >= 0x20) {
    out += static_cast<char>(c);
    return;
  }
  char code[8];
  std::snprintf(code, sizeof code, "\\u%04x", c);
  out += code;
}

// A path as a list names it (see list_form.h); standard input's private copy as "-", as the user named it.
std::string pathField(const std::string& path) { return path.empty() ? "null" : jsonString(listForm(path)); }

std::string inputOf(const PlannedFile& file) { return file.shownAs.empty() ? file.input : std::string("-"); }

std::string number(std::uint64_t value) { return value == 0 ? "null" : std::to_string(value); }

std::string decimal(double value, int places) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

std::string noticesField(const std::vector<std::string>& notices) {
  std::string out = "[";
  // The string starts as "[", so a size above 1 means a notice is already in and a comma is due.
  // No notices give "[]".
  for (const std::string& notice : notices) out += (out.size() > 1 ? "," : "") + jsonString(notice);
  return out + "]";
}

std::string recordLine(const RunReport& report, const PlannedFile& file, const FileRecord& record) {
  // A failed or cancelled file gets a null output, even when the plan holds a path for it.
  const bool hasOutput = record.result == JobResult::Written || record.result == JobResult::Skipped;
  const char* reason = reasonCode(record.facts.reason);
  std::string line = "{\"input\":" + pathField(inputOf(file));
  line += ",\"output\":" + (hasOutput ? pathField(file.output) : std::string("null"));
  line += ",\"status\":\"" + std::string(resultName(record.result)) + "\"";
  // A null pointer from reasonCode becomes a bare null; a code goes between quotes without
  // escaping.
  line += ",\"reason\":" + (reason ? "\"" + std::string(reason) + "\"" : std::string("null"));
  line += ",\"message\":" + jsonString(record.message);
  line += ",\"notices\":" + noticesField(record.notices);
  line += ",\"width\":" + number(record.facts.width) + ",\"height\":" + number(record.facts.height);
  line += ",\"pages\":" + number(record.facts.pages);
  // Six places keep single pixels: 12,000,000 pixels give 12.000000, and one pixel gives 0.000001.
  line += ",\"megapixels\":" + decimal(static_cast<double>(record.facts.pixels) / 1e6, 6);
  line += ",\"start\":\"" + isoTime(record.start) + "\",\"end\":\"" + isoTime(record.end) + "\"";
  line += ",\"seconds\":" + decimal(record.seconds, 3);
  // The settings are ready-made JSON members with no leading comma, so the comma is added here,
  // and only when there are some. The newline ends the record and must stay the only one in it.
  return line + (report.settings.empty() ? "" : "," + report.settings) + "}\n";
}

// The whole line, however the system splits the write; false with errno set.
// A line cut by a full disk is taken back where nothing was appended after it,
// so that a reader of the report finds whole lines only.
bool writeWhole(int fd, const std::string& line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const ssize_t done = write(fd, line.data() + at, line.size() - at);
    if (done < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so one is supplied for the caller to report.
    if (done == 0) errno = EIO;
    if (done <= 0) break;
    at += static_cast<std::size_t>(done);
  }
  if (at == line.size()) return true;
  // Kept because lseek, fstat and ftruncate below may change errno, and the caller reports the
  // failed write.
  const int code = errno;
  struct stat info {};
  const off_t end = lseek(fd, 0, SEEK_CUR);
  // The size equals our own position only while nobody has appended since. With 1000 bytes in the
  // file and 120 of a 300-byte line written, both are 1120 and the file goes back to 1000. A pipe
  // fails at lseek and is left alone.
  if (at > 0 && end >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == end)
    (void)!ftruncate(fd, end - static_cast<off_t>(at));
  errno = code;
  return false;
}

void reportFailed(RunReport& report, int code) {
  // The first failure is the one kept; later ones, such as an error on closing, do not replace its
  // text.
  if (report.failed) return;
  report.failed = true;
  report.failure = code == EPIPE ? "its reader has gone (a closed pipe)" : writeFailureText(code);
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8Length(text, at);
    if (length == 0) {
      out += "\\ufffd";  // a message quoting a name of another encoding: the name's own field is exact
      ++at;
    } else if (length == 1) {
      appendEscaped(out, static_cast<unsigned char>(text[at++]));
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out + "\"";
}

const char* resultName(JobResult result) {
  switch (result) {
    case JobResult::Written: return "written";
    case JobResult::Skipped: return "skipped";
    case JobResult::Cancelled: return "cancelled";
    case JobResult::Failed: break;
  }
  return "failed";
}

double wallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string isoTime(double seconds) {
  // Rounding down keeps the fraction from going negative for times before 1970. 1.25 splits into 1
  // and 250 and gives "1970-01-01T00:00:01.250Z".
  const std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
  const int millis = std::min(999, static_cast<int>((seconds - static_cast<double>(whole)) * 1000));
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", millis);
  return text;
}

// The report must not land on a file the run reads.
bool isAnInput(const std::string& path, const std::vector<PlannedFile>& plan) {
  struct stat report {
  }, input{};
  // A report that does not exist yet cannot be an input. Otherwise device and inode are compared,
  // not names, so a link or another spelling of an input's path is still recognised.
  if (stat(path.c_str(), &report) != 0) return false;
  for (const PlannedFile& file : plan)
    if (!file.input.empty() && stat(file.input.c_str(), &input) == 0 && input.st_dev == report.st_dev &&
        input.st_ino == report.st_ino)
      return true;
  return false;
}

bool openRunReport(const std::string& path, const std::vector<PlannedFile>& plan, RunReport& report,
                   std::string& error) {
  // With no path, fd stays -1, which makes reportFile and closeRunReport do nothing.
  if (path.empty()) return true;
  report.path = path;
  if (path == kStandardStream) {
    // ownsFd stays false here, so closeRunReport leaves standard output open.
    report.fd = STDOUT_FILENO;
    return true;
  }
  if (isAnInput(path, plan)) {
    error = "--report '" + path + "' is an input of this run, which is never overwritten: name another file";
    return false;
  }
  // O_APPEND puts each write at the current end of the file, and without O_TRUNC the earlier
  // records stay. O_CLOEXEC keeps the descriptor out of programs started by exec.
  report.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (report.fd >= 0) {
    report.ownsFd = true;
    return true;
  }
  error = "cannot write the report '" + path + "': " + writeFailureText(errno);
  return false;
}

bool closeRunReport(RunReport& report) {
  // A pipe or a terminal cannot be synced: its reader has had every line.
  if (report.fd >= 0 && !report.failed && fsync(report.fd) != 0 && errno != EINVAL && errno != EROFS)
    reportFailed(report, errno);
  // Some file systems report a failed write only at close, so the result counts. An interrupted
  // close is not taken as a lost record.
  if (report.ownsFd && close(report.fd) != 0 && errno != EINTR) reportFailed(report, errno);
  // With both fields reset, a second call closes nothing and gives the same answer, and a later
  // reportFile is a no-op.
  report.fd = -1;
  report.ownsFd = false;
  return !report.failed;
}

std::string reportFailureLine(const RunReport& report) {
  if (!report.failed) return std::string();
  const std::string name = report.path == kStandardStream ? "on standard output" : "'" + report.path + "'";
  return "cannot write the report " + name + ": " + report.failure;
}

void reportFile(RunReport& report, const PlannedFile& file, const FileRecord& record) {
  if (report.fd < 0 || report.failed) return;
  // One write a line: appended by several runs at once, lines never interleave.
  if (!writeWhole(report.fd, recordLine(report, file, record))) reportFailed(report, errno);
}
