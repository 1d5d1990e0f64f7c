// Misread and unknown options (see option_words.h).
#include "cli/option_words.h"

#include <algorithm>
#include <cctype>

namespace {

const OptionSpelling* findLong(const std::vector<OptionSpelling>& options, const std::string& name) {
  for (const OptionSpelling& option : options)
    if (!option.longName.empty() && option.longName == name) return &option;
  return nullptr;
}

const OptionSpelling* findShort(const std::vector<OptionSpelling>& options, char name) {
  for (const OptionSpelling& option : options)
    if (option.shortName != 0 && option.shortName == name) return &option;
  return nullptr;
}

// "-5" and "-0.5" are taken as inputs or values, as the parser takes them.
bool isNumber(const std::string& word) {
  return word.size() > 1 && word.find_first_not_of("0123456789.", 1) == std::string::npos;
}

bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Edits from one word to the other, a swap of two neighbours counting as one (optimal string alignment).
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = std::tolower(a[i - 1]) == std::tolower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The bare name of a word: no dashes in front, no "=value" behind.
std::string bareName(const std::string& word) {
  const std::size_t start = word.find_first_not_of('-');
  if (start == std::string::npos) return std::string();
  return word.substr(start, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - start);
}

// -q5: a flag with something attached that is no flag. Names the flag, and the
// option the user likely meant when one that takes a value starts with its letter.
std::string attachedToFlag(const std::string& word, std::size_t at, const std::vector<OptionSpelling>& options) {
  const OptionSpelling& flag = *findShort(options, word[at - 1]);
  std::string line =
      word + ": -" + std::string(1, flag.shortName) + " is --" + flag.longName + ", which takes no value";
  const std::string rest = word.substr(at);
  const OptionSpelling* meant = nullptr;
  int candidates = 0;
  for (const OptionSpelling& option : options) {
    if (option.takesValue && !option.longName.empty() && option.longName[0] == flag.shortName) {
      meant = &option;
      ++candidates;
    }
  }
  if (at == 2 && allDigits(rest) && candidates == 1) line += "; did you mean --" + meant->longName + " " + rest + "?";
  return line;
}

// One word of single-dash options; `valueFollows` is set when its last option takes the next word.
std::string checkShortWord(const std::string& word, const std::vector<OptionSpelling>& options, bool& valueFollows) {
  const std::string name = word.substr(1);
  if (name.size() > 1 && findLong(options, bareName(name)))
    return word + ": an option of more than one letter takes two dashes: --" + name;
  for (std::size_t at = 1; at < word.size(); ++at) {
    const OptionSpelling* option = findShort(options, word[at]);
    if (!option) {
      if (at == 1 || !nearestOption(word, options).empty()) return unknownOptionLine(word, options);
      return attachedToFlag(word, at, options);
    }
    if (option->takesValue) {
      valueFollows = at + 1 == word.size();
      return std::string();  // the rest of the word is its value (-j4, -oout.png)
    }
  }
  return std::string();
}

}  // namespace

std::string nearestOption(const std::string& word, const std::vector<OptionSpelling>& options) {
  const std::string name = bareName(word);
  if (name.size() < 2) return std::string();
  const std::size_t limit = name.size() <= 4 ? 1 : 2;
  const auto begins = [&name](const OptionSpelling& option) {
    return name.size() >= 3 && option.longName.compare(0, name.size(), name) == 0;
  };
  // The beginning of one name (--comp) is as near as a name can be; of several, it says nothing.
  const bool onePrefix = std::count_if(options.begin(), options.end(), begins) == 1;
  const OptionSpelling* best = nullptr;
  std::size_t bestDistance = limit + 1;
  for (const OptionSpelling& option : options) {
    if (option.longName.empty()) continue;
    const std::size_t distance = onePrefix && begins(option) ? 0 : editDistance(name, option.longName);
    if (distance < bestDistance) {
      best = &option;
      bestDistance = distance;
    }
  }
  return best ? "--" + best->longName : std::string();
}

std::string unknownOptionLine(const std::string& word, const std::vector<OptionSpelling>& options) {
  const std::string shown = word.substr(0, word.find('='));
  const std::string near = nearestOption(word, options);
  if (near.empty()) return "unknown option " + shown + " (quenta --help lists every option)";
  return "unknown option " + shown + ": did you mean " + near + "?";
}

std::string misreadWord(const std::vector<std::string>& args, const std::vector<OptionSpelling>& options) {
  bool valueFollows = false;
  for (const std::string& word : args) {
    if (valueFollows) {
      valueFollows = false;
      continue;
    }
    if (word == "--") break;
    if (word.compare(0, 2, "--") == 0) {
      const OptionSpelling* option = findLong(options, bareName(word));
      valueFollows = option && option->takesValue && word.find('=') == std::string::npos;
      continue;
    }
    if (word.size() < 2 || word[0] != '-' || isNumber(word)) continue;
    const std::string line = checkShortWord(word, options, valueFollows);
    if (!line.empty()) return line;
  }
  return std::string();
}
