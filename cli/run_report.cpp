// The JSON Lines record of a run (see run_report.h).
#include "cli/run_report.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

namespace {

// The length of the UTF-8 sequence at `at`, or 0 when it is not a valid one.
std::size_t utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  return length;
}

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

// Standard input's private copy is shown as "-", as the user named it.
std::string inputOf(const PlannedFile& file) {
  if (!file.shownAs.empty()) return "-";
  return file.input;
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8Length(text, at);
    if (length == 0) {
      out += "\\ufffd";  // a file name in another encoding: JSON holds only Unicode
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

// The report must not land on a file the run reads.
bool isAnInput(const std::string& path, const std::vector<PlannedFile>& plan) {
  struct stat report {
  }, input{};
  if (stat(path.c_str(), &report) != 0) return false;
  for (const PlannedFile& file : plan)
    if (!file.input.empty() && stat(file.input.c_str(), &input) == 0 && input.st_dev == report.st_dev &&
        input.st_ino == report.st_ino)
      return true;
  return false;
}

bool openRunReport(const std::string& path, const std::vector<PlannedFile>& plan, RunReport& report,
                   std::string& error) {
  if (path.empty()) return true;
  if (path == kStandardStream) {
    report.stream = stdout;
    return true;
  }
  if (isAnInput(path, plan)) {
    error = "--report '" + path + "' is an input of this run, which is never overwritten: name another file";
    return false;
  }
  report.stream = std::fopen(path.c_str(), "w");
  if (report.stream) {
    report.ownsStream = true;
    return true;
  }
  error = "cannot write the report '" + path + "': " + std::strerror(errno);
  return false;
}

void closeRunReport(RunReport& report) {
  if (report.ownsStream)
    std::fclose(report.stream);
  else if (report.stream)
    std::fflush(report.stream);
  report = RunReport();
}

void reportFile(RunReport& report, const PlannedFile& file, const FileRecord& record) {
  if (!report.stream) return;
  const std::string output = record.result == JobResult::Written ? file.output : std::string();
  std::fprintf(report.stream,
               "{\"input\":%s,\"output\":%s,\"status\":\"%s\",\"message\":%s,\"megapixels\":%.3f,"
               "\"seconds\":%.3f}\n",
               file.input.empty() ? "null" : jsonString(inputOf(file)).c_str(),
               output.empty() ? "null" : jsonString(output).c_str(), resultName(record.result),
               jsonString(record.message).c_str(), record.megapixels, record.seconds);
  // Each line lands as its file ends: a run that is killed keeps the record of what it did.
  std::fflush(report.stream);
}
