// Checks of the command's option values. A refused value gets the line that
// says what the option takes in its own units (--strength takes a whole
// percentage...), kept in `line` for the caller to show as it is. Main thread.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

// What a whole-number option takes, said in its own units when a value is refused.
struct WholeRange {
  const char* name;
  const char* takes;  // "a whole percentage"
  int low;
  int high;
  bool fractionMeansPercent = false;  // 0.5 was meant as 50
  const char* note = "";              // said after every refusal
};

CLI::Validator wholeNumber(const WholeRange& range, std::string& line);
// --max-megapixels: a plain decimal number, 0.01 to 100000.
CLI::Validator megapixels(std::string& line);
// --depth: 8 or 16.
CLI::Validator sampleDepth(std::string& line);
// --look: page, dim or photo.
CLI::Validator lookName(std::string& line);
// --format: png, jpeg or tiff, or another spelling of their extensions, in any case (lower-cased here).
CLI::Validator formatName(std::string& line);
