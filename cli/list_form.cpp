// Paths as list lines and back (see list_form.h).
#include "cli/list_form.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence at `at` (overlong forms and surrogates
// refused, as a JSON reader refuses them), or 0 when it is not a valid one.
std::size_t utf8Length(const std::string& text, std::size_t at) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
  // pass for ASCII in the test below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
  // upwards would pass U+10FFFF, so these leads give 0.
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : (lead >> 4) == 0xE           ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  // Tested before any further byte is read, so a sequence cut off by the end of the text is
  // invalid rather than read past.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  const unsigned char second = byte(at + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
  if (lead == 0xED && second >= 0xA0) return 0;  // a surrogate
  if (lead == 0xF0 && second < 0x90) return 0;   // overlong
  if (lead == 0xF4 && second >= 0x90) return 0;  // past U+10FFFF
  return length;
}

// Quotes and backslashes alone need no quoting, because pathOfListLine takes a line without the
// leading $' literally: a\b stays a\b.
bool needsQuoting(const std::string& path) {
  // A file really named $'a' would otherwise be read back as a.
  if (path.compare(0, 2, "$'") == 0) return true;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t length = utf8Length(path, at);
    if (length == 0 || path[at] == '\n' || path[at] == '\r') return true;
    at += length;
  }
  return false;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Up to `most` digits of base `base` from `at`; the number of digits read.
std::size_t readDigits(const std::string& text, std::size_t at, std::size_t most, int base, std::uint32_t& value) {
  std::size_t count = 0;
  value = 0;
  for (; count < most && at + count < text.size(); ++count) {
    const int digit = hexDigit(text[at + count]);
    if (digit < 0 || digit >= base) break;
    // Cannot overflow: the longest run asked for is eight hexadecimal digits, which just fill 32
    // bits.
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  return count;
}

// 0 stands for "no such name", which sends decodeEscape on to the numeric forms.
char namedEscape(char c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'e': return '\x1b';
    case 'E': return '\x1b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '\\': return '\\';
    case '\'': return '\'';
    case '"': return '"';
    case '?': return '?';
    default: return 0;
  }
}

// The escape after the backslash at `at` into `out`; the index after it.
std::size_t decodeEscape(const std::string& body, std::size_t at, std::string& out) {
  // The caller must make sure that a character follows the backslash; pathOfListLine refuses the
  // word otherwise.
  const char kind = body[at + 1];
  std::uint32_t value = 0;
  if (const char named = namedEscape(kind)) {
    out += named;
    return at + 2;
  }
  if (kind == 'x' || kind == 'u' || kind == 'U') {
    // The digit limit ends the escape: \xfcb is the byte 0xFC and then the letter b.
    const std::size_t digits = readDigits(body, at + 2, kind == 'x' ? 2 : kind == 'u' ? 4 : 8, 16, value);
    if (digits > 0) {
      if (kind == 'x')
        out += static_cast<char>(value);
      else
        appendUtf8(out, value);
      return at + 2 + digits;
    }
  } else if (const std::size_t digits = readDigits(body, at + 1, 3, 8, value); digits > 0) {
    // Three octal digits reach 0777, more than a byte holds; the low eight bits stay, so \101 is A
    // and \400 is NUL.
    out += static_cast<char>(value & 0xFF);
    return at + 1 + digits;
  }
  // Only the backslash is consumed here, so the character after it is copied as plain text on the
  // caller's next step: \q stays \q.
  out += '\\';  // not an escape: bash keeps the backslash
  return at + 1;
}

}  // namespace

std::string listForm(const std::string& path) {
  if (!needsQuoting(path)) return path;
  std::string out = "$'";
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t length = utf8Length(path, at);
    const unsigned char c = static_cast<unsigned char>(path[at]);
    if (length > 1) {
      out.append(path, at, length);
      at += length;
      continue;
    }
    // An invalid byte advances by one only, so a valid sequence right after it is still recognised
    // and copied whole.
    ++at;
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      // Two digits are written even for small values, so a following hexadecimal character cannot
      // join the escape: byte 1 before an a becomes \x01a, which reads back as those two.
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

bool pathOfListLine(const std::string& line, std::string& path, std::string& error) {
  // Three characters are the least a quoted word has; in $' alone the one quote would have to open
  // and close it, so that line is a plain path.
  if (line.size() < 3 || line.compare(0, 2, "$'") != 0 || line.back() != '\'') {
    path = line;
    return true;
  }
  const std::string body = line.substr(2, line.size() - 3);
  path.clear();
  for (std::size_t at = 0; at < body.size();) {
    // decodeEscape steps over escaped quotes, so a quote met here is a bare one.
    if (body[at] == '\'') {
      error = "a $'...' word ends at its first quote that is not \\'";
      return false;
    }
    if (body[at] != '\\') {
      path += body[at++];
      continue;
    }
    if (at + 1 == body.size()) {
      error = "a $'...' word is not closed: its last quote is escaped";
      return false;
    }
    at = decodeEscape(body, at, path);
  }
  if (path.find('\0') == std::string::npos) return true;
  error = "a $'...' word holds a NUL byte, which no path holds";
  return false;
}
