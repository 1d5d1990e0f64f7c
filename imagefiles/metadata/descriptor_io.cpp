// A read-only exiv2 BasicIo over an InputFile (see descriptor_io.h). Its
// position is its own (reads go by offset); it behaves as FileIo does, whose
// place it takes: a seek past the end succeeds and the next read comes back
// empty, and mmap maps the file, for the TIFF parser.
#include "imagefiles/metadata/descriptor_io.h"

#include <sys/mman.h>
#include <cstdio>

namespace {

class DescriptorIo : public Exiv2::BasicIo {
 public:
  explicit DescriptorIo(const InputFile& input) : input_(input) {}
  ~DescriptorIo() override { unmap(); }

  int open() override {
    at_ = 0;
    eof_ = false;
    failed_ = false;
    open_ = true;
    return 0;
  }
  int close() override {
    open_ = false;
    return unmap();
  }
  long write(const Exiv2::byte*, long) override { return 0; }
  long write(Exiv2::BasicIo&) override { return 0; }
  int putb(Exiv2::byte) override { return EOF; }

  Exiv2::DataBuf read(long count) override {
    // As FileIo: a count beyond the file is a forged length, not an allocation to try.
    if (count < 0 || static_cast<std::uint64_t>(count) > input_.size) throw Exiv2::Error(Exiv2::kerInvalidMalloc);
    Exiv2::DataBuf buffer(count);
    const long got = read(buffer.pData_, buffer.size_);
    if (got < 0) throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
    buffer.size_ = got;
    return buffer;
  }

  long read(Exiv2::byte* into, long count) override {
    if (count <= 0) return 0;
    const long long got = readInputAt(input_, at_, into, static_cast<std::size_t>(count));
    if (got < 0) {
      failed_ = true;
      return 0;
    }
    at_ += static_cast<std::uint64_t>(got);
    if (got < count) eof_ = true;
    return static_cast<long>(got);
  }

  int getb() override {
    Exiv2::byte b = 0;
    return read(&b, 1) == 1 ? b : EOF;
  }

  void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerErrorMessage, "the input is read only"); }

#if defined(_MSC_VER)
  int seek(int64_t offset, Position from) override { return seekTo(offset, from); }
#else
  int seek(long offset, Position from) override { return seekTo(offset, from); }
#endif

  Exiv2::byte* mmap(bool writeable) override {
    if (writeable) throw Exiv2::Error(Exiv2::kerErrorMessage, "the input is read only");
    if (mapped_) return static_cast<Exiv2::byte*>(mapped_);
    void* at = ::mmap(nullptr, input_.size, PROT_READ, MAP_PRIVATE, input_.fd, 0);
    if (at == MAP_FAILED) throw Exiv2::Error(Exiv2::kerCallFailed, input_.name, "mmap");
    mapped_ = at;
    return static_cast<Exiv2::byte*>(mapped_);
  }
  int munmap() override { return unmap(); }

  long tell() const override { return static_cast<long>(at_); }
  size_t size() const override { return static_cast<size_t>(input_.size); }
  bool isopen() const override { return open_; }
  int error() const override { return failed_ ? 1 : 0; }
  bool eof() const override { return eof_; }
  std::string path() const override { return input_.name; }
#ifdef EXV_UNICODE_PATH
  std::wstring wpath() const override { return std::wstring(input_.name.begin(), input_.name.end()); }
#endif

 private:
  int seekTo(long long offset, Position from) {
    const long long base = from == cur ? static_cast<long long>(at_) : from == end ? input_.size : 0;
    const long long to = base + offset;
    if (to < 0) return 1;
    eof_ = false;  // as fseek: past the end is a place to read nothing from
    at_ = static_cast<std::uint64_t>(to);
    return 0;
  }

  int unmap() {
    if (!mapped_) return 0;
    const int result = ::munmap(mapped_, input_.size);
    mapped_ = nullptr;
    return result;
  }

  const InputFile& input_;
  std::uint64_t at_ = 0;
  bool open_ = false;
  bool eof_ = false;
  bool failed_ = false;
  void* mapped_ = nullptr;
};

}  // namespace

Exiv2::BasicIo::AutoPtr descriptorIo(const InputFile& input) {
  return Exiv2::BasicIo::AutoPtr(new DescriptorIo(input));
}
