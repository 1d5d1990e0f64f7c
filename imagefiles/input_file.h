// One input file, opened once: its pixels, pages, metadata and segments are all
// read from this one descriptor, so a file renamed over or replaced while it is
// read cannot mix two files. Its identity (device and inode) is what the
// never-overwrite checks compare outputs with. Reads go by offset (pread), so
// readers of one file never move each other's position. Any thread, one at a
// time for one file.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct InputFile {
  int fd = -1;
  std::string name;  // how messages name it: its path, or "-" for standard input
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;  // bytes when opened; reads stop there
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;

  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();
};

// Opens `path` for reading only when it is a regular, non-empty file: a FIFO,
// device or socket is refused at once (opening one could block for ever).
// False with `error` naming the file and saying why.
bool openInputFile(const std::string& path, InputFile& input, std::string& error);
// Takes over an open descriptor (closed on failure too), named `name` in
// messages; the same checks as openInputFile.
bool adoptInputFile(int fd, const std::string& name, InputFile& input, std::string& error);
// A second InputFile of the same open file (its descriptor duplicated, not the
// path opened again); false when the system refuses, errno says why.
bool duplicateInputFile(const InputFile& from, InputFile& to);
// Up to `bytes` from `offset`, fewer at the end of the file as opened; -1 when
// the system fails the read (errno says why).
long long readInputAt(const InputFile& input, std::uint64_t offset, void* into, std::size_t bytes);
// A stdio stream of the input from its first byte, for readers that take one;
// null when the system refuses. It shares the descriptor's offset with every
// other stream of the input: use one at a time. The caller closes it.
std::FILE* openInputStream(const InputFile& input);
// Whether the file still has the size and modification time it had when opened.
bool inputUnchanged(const InputFile& input);
