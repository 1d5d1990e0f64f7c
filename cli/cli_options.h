// The quenta command's options, parsed by CLI11. Main thread.
#pragma once

#include <string>
#include <vector>

struct CliOptions {
  std::vector<std::string> inputs;
  std::string output;
  std::string compare;
  int quality = 92;
  bool qualityGiven = false;
  bool lossless = false;  // --lossless
  int strength = 100;
  bool keepColour = false;
  std::string look;    // --look: page, dim, photo; empty: the filter's own look
  bool paper = false;  // --paper
  int lift = -1;       // --lift and the other steps: -1 not given (the look's own amount)
  int noiseGuard = -1;
  int shadows = -1;
  int highlights = -1;
  int depth = 16;           // --depth: the most bits a sample PNG and TIFF outputs keep
  int pngCompression = -1;  // -1: not given
  std::string format;       // --format as given: png, jpeg, tiff (or another of their extensions)
  bool quiet = false;
  bool verbose = false;   // per-stage times and what of the metadata was kept
  std::string filesFrom;  // --files-from: a list of inputs, "-" for standard input
  std::string shard;      // --shard K/N
  bool skipExisting = false;
  bool keepFolders = false;  // --keep-folders: each input's folder kept under -o FOLDER/
  bool recursive = false;    // --recursive: a folder given is taken with its subfolders' pictures
  bool dryRun = false;       // --dry-run: what would be done with each input, and nothing done
  std::string report;        // --report: JSON Lines record of every input, "-" for standard output
  int jobs = 0;              // files at once, each in a worker process; 0: one per processor
  std::string plugin;
#if defined(QUENTA_TEST_AIDS)
  int waitForCancelAt = -1;
  double stallSeconds = 30;
#endif
  double maxMegapixels = 600;  // the largest picture a file may declare
};

// Returns -1 to go on, or the exit status to end with (0 after --help or --version).
int parseCliOptions(int argc, char** argv, CliOptions& options);
