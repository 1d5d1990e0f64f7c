// A path as one line of a --files-from list, and back, losing no byte. A
// name that is UTF-8 and holds no line break is the line itself; any other
// (bytes of another encoding, a newline) is one word quoted as bash's $'...'
// quotes it: $'Gr\xfc\xdfe.jpg'. A line of that form is read as bash reads
// the word, so a name that itself begins with $' is written quoted too.
// --report gives inputs and outputs in this form, so that its names, passed
// through jq -r, make a list that names the same files. Any thread.
#pragma once

#include <string>

// `path` as a list line (without its newline).
std::string listForm(const std::string& path);
// The path a list line names; false with `error` filled for a $'...' word that
// does not decode (an unknown escape's backslash stays, as in bash; a NUL is refused).
bool pathOfListLine(const std::string& line, std::string& path, std::string& error);
