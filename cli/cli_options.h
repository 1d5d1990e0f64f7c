// The quenta command's options, parsed by CLI11. Main thread.
#pragma once

#include <string>
#include <vector>

struct CliOptions {
  std::vector<std::string> inputs;
  std::string output;
  std::string compare;
  int quality = 92;
  bool quiet = false;
  std::string plugin;
  int waitForCancelAt = -1;
};

// Returns -1 to go on, or the exit status to end with (0 after --help or --version).
int parseCliOptions(int argc, char** argv, CliOptions& options);
