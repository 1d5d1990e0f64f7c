// Checks of option values that say what an option takes (see option_values.h).
#include "cli/option_values.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "imagefiles/image_files.h"

namespace {

bool allDigits(const std::string& text) {
  // At most nine digits, so the atoi calls on the result cannot overflow an int. Signs and spaces
  // are refused.
  return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// A plain decimal number, all of `text`.
bool decimal(const std::string& text, double& value) {
  // strtod alone would also take signs, exponents, hexadecimal and "inf"; this filter leaves it
  // digits and dots.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // Text such as 1.2.3 or a lone dot leaves `end` short of the terminator; a digit string too long
  // for a double becomes infinite.
  return *end == '\0' && std::isfinite(value);
}

// Empty when `text` is a value of the range; else the line that says what the option takes.
std::string wholeNumberProblem(const WholeRange& range, const std::string& text) {
  const std::string takes = std::string(range.name) + " takes " + range.takes + ", " + std::to_string(range.low) +
                            " to " + std::to_string(range.high);
  // One trailing % is cut only to word the advice better: 50% is still refused below, with 50 as
  // the value to write.
  const std::string number = !text.empty() && text.back() == '%' ? text.substr(0, text.size() - 1) : text;
  const bool inRange =
      allDigits(number) && std::atoi(number.c_str()) >= range.low && std::atoi(number.c_str()) <= range.high;
  double fraction = 0;
  if (inRange && number == text) return std::string();
  if (inRange) return takes + ": write " + range.name + " " + number + ", without the % sign" + range.note;
  // A share typed for a percentage is answered with its whole number: 0.25 suggests 25. The strict
  // bounds keep 0 and 1 out.
  if (range.fractionMeansPercent && decimal(text, fraction) && fraction > 0 && fraction < 1) {
    const long percent = std::lround(fraction * 100);
    return takes + ": for " + text + " of the full effect write " + range.name + " " + std::to_string(percent) +
           range.note;
  }
  return takes + ", not '" + text + "'" + range.note;
}

// The validators keep the line they refused with in `line`: it is the whole message, option name and all.
CLI::Validator refusing(std::function<std::string(const std::string&)> problem, std::string& line) {
  // `line` is captured by reference and must outlive the validator; a value that passes leaves it
  // untouched. An empty result means accepted to CLI11.
  return CLI::Validator(
      [problem, &line](std::string& text) {
        std::string why = problem(text);
        if (!why.empty()) line = why;
        return why;
      },
      "");
}

}  // namespace

CLI::Validator wholeNumber(const WholeRange& range, std::string& line) {
  // `range` is copied into the validator, which runs later, when the options are parsed.
  return refusing([range](const std::string& text) { return wholeNumberProblem(range, text); }, line);
}

CLI::Validator sampleDepth(std::string& line) {
  return refusing(
      [](const std::string& text) {
        if (text == "8" || text == "16") return std::string();
        return "--depth takes 8 or 16 (bits a sample of PNG and TIFF outputs), not '" + text + "'";
      },
      line);
}

CLI::Validator lookName(std::string& line) {
  return refusing(
      [](const std::string& text) {
        if (text == "page" || text == "dim" || text == "photo") return std::string();
        return "--look takes page (scans and photos of documents), dim (dim and underexposed photos) or photo "
               "(photos and backlit scenes), not '" +
               text + "'";
      },
      line);
}

CLI::Validator megapixels(std::string& line) {
  return refusing(
      [](const std::string& text) {
        double value = 0;
        // `decimal` comes first because it fills `value` for the range tests.
        if (decimal(text, value) && value >= 0.01 && value <= 100000) return std::string();
        return "--max-megapixels takes a number of megapixels, 0.01 to 100000 (default 600), not '" + text + "'";
      },
      line);
}

CLI::Validator formatName(std::string& line) {
  // Built without `refusing`, whose check sees the text as const, because this one changes it.
  return CLI::Validator(
      [&line](std::string& text) {
        // Lowered in place, so PNG is accepted and passed on as png; the refusal shows the lowered
        // text too. The unsigned cast keeps bytes above 0x7F within what tolower accepts.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (kindForExtension("." + text) != ImageKind::Unknown) return std::string();
        line = "--format takes png, jpeg, tiff, webp, heic, avif or jxl, not '" + text + "'";
        return line;
      },
      "");
}
