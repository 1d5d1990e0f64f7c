// The layout of --help: within 80 columns on a terminal, and in the shape
// help2man turns into the man page's sections (options, environment, files,
// examples), with no heading of the parser's own. Main thread.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

// The column option descriptions start at; an option's name and value are at
// least three spaces from its description, which help2man needs to tell them apart.
constexpr std::size_t kHelpDescriptionColumn = 26;
constexpr std::size_t kHelpWidth = 80;

// `text` with its words reflowed into lines of at most `width` characters ("\n" between them).
std::string wrappedText(const std::string& text, std::size_t width);

// Gives `app` the command's help formatter.
void layOutHelp(CLI::App& app);
