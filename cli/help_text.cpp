// The help's layout (see help_text.h).
#include "cli/help_text.h"

#include <memory>
#include <sstream>

namespace {

// Descriptions reflowed to the columns left of 80; the inputs are described in
// the command's description, so the parser's "Positionals:" heading, which help2man
// would make a section of, is left out.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_positionals(const CLI::App*) const override { return std::string(); }
  std::string make_option_desc(const CLI::Option* option) const override {
    return wrappedText(option->get_description(), kHelpWidth - kHelpDescriptionColumn - 1);
  }
};

}  // namespace

std::string wrappedText(const std::string& text, std::size_t width) {
  std::istringstream words(text);
  std::string word, out, line;
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

void layOutHelp(CLI::App& app) {
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(kHelpDescriptionColumn);
  app.formatter(formatter);
}
