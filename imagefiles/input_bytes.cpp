// The whole of an input file in memory (see input_bytes.h).
#include "imagefiles/input_bytes.h"

#include <cerrno>
#include <cstring>

#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"

bool readInputBytes(const InputFile& input, std::vector<std::uint8_t>& bytes, std::string& error) {
  // The size is the file's own, so its bytes are real data, not a header's claim.
  if (input.size > SIZE_MAX || !allocateItems(bytes, static_cast<std::size_t>(input.size))) {
    error = outOfMemory(input.name, static_cast<std::size_t>(input.size));
    return false;
  }
  const long long got = readInputAt(input, 0, bytes.data(), bytes.size());
  if (got < 0) {
    error = "cannot read " + quoted(input.name) + ": " + std::strerror(errno);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(got));  // cut since it was opened: the reader says it is truncated
  return true;
}
