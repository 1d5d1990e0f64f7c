// Words of the command line that a parser would take otherwise than the user
// meant: an attached value on a flag (-q5 read as -q and an input -5), a long
// option with one dash (-quality), a misspelt option. They get a line naming
// the option meant. Main thread.
#pragma once

#include <string>
#include <vector>

struct OptionSpelling {
  char shortName = 0;    // 'o', or 0
  std::string longName;  // "output", or empty
  bool takesValue = false;
};

// The line for the first word that would be misread (before any "--"), empty when none.
std::string misreadWord(const std::vector<std::string>& args, const std::vector<OptionSpelling>& options);
// The line for an option no one knows, naming the nearest one when one is near.
std::string unknownOptionLine(const std::string& word, const std::vector<OptionSpelling>& options);
// "--strength" for "--strenght", "-strenght" or "--stren"; empty when no option is near.
std::string nearestOption(const std::string& word, const std::vector<OptionSpelling>& options);
