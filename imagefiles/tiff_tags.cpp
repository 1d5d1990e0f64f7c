// Tags from plain values (see tiff_tags.h).
#include "imagefiles/tiff_tags.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace {

// A value from another file's metadata, clamped into the type libtiff takes:
// a value out of range (or not a number) is a damaged tag, not a reason for
// undefined behaviour.
template <typename T>
void storeAs(double v, std::uint8_t* to) {
  const double low = static_cast<double>(std::numeric_limits<T>::lowest());
  const double high = static_cast<double>(std::numeric_limits<T>::max());
  const T value = std::isnan(v) ? T(0)
                  : v <= low    ? std::numeric_limits<T>::lowest()
                  : v >= high   ? std::numeric_limits<T>::max()
                                : static_cast<T>(v);
  std::memcpy(to, &value, sizeof value);
}

// Tags of two 16-bit values (HalftoneHints, DotRange, PageNumber,
// YCbCrSubsampling) are set with the two values as two arguments; libtiff
// stores the pair as one 4-byte item, which is how they are told apart from
// arrays of SHORT, passed by pointer.
bool isPair(const TIFFField* field) {
  return TIFFFieldDataType(field) == TIFF_SHORT && TIFFFieldSetGetSize(field) == 4 && !TIFFFieldPassCount(field);
}

// The width of one value as libtiff's setter takes it.
int valueSize(const TIFFField* field) { return isPair(field) ? 2 : TIFFFieldSetGetSize(field); }

// Text as libtiff takes it: ended by a zero. A counted text (InkNames) may hold
// several strings and is counted whole; an uncounted one ends at its first zero.
std::vector<std::uint8_t> packedText(const TIFFField* field, const TiffTag& tag, std::size_t& count) {
  std::vector<std::uint8_t> text(tag.bytes);
  if (text.empty() || text.back() != 0) text.push_back(0);
  count = TIFFFieldPassCount(field) ? text.size() : std::strlen(reinterpret_cast<const char*>(text.data())) + 1;
  return text;
}

// The values in the width and kind libtiff's setter takes for the field.
std::vector<std::uint8_t> packedValues(const TIFFField* field, const TiffTag& tag, std::size_t& count) {
  const TIFFDataType type = TIFFFieldDataType(field);
  if (type == TIFF_ASCII) return packedText(field, tag, count);
  if (!tag.bytes.empty() && TIFFFieldSetGetSize(field) == 1) {
    count = tag.bytes.size();
    return tag.bytes;
  }
  const int size = valueSize(field);
  const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
  const bool isSigned = type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SBYTE || type == TIFF_SLONG8;
  // Bytes where libtiff takes wider numbers (a DotRange stored as BYTE) are numbers too.
  const std::vector<double> numbers =
      tag.numbers.empty() ? std::vector<double>(tag.bytes.begin(), tag.bytes.end()) : tag.numbers;
  count = numbers.size();
  std::vector<std::uint8_t> out(count * static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < count; ++i) {
    const double v = numbers[i];
    std::uint8_t* to = out.data() + i * size;
    if (real && size == 4) {
      storeAs<float>(v, to);
    } else if (real) {
      storeAs<double>(v, to);
    } else if (size == 1) {
      isSigned ? storeAs<std::int8_t>(v, to) : storeAs<std::uint8_t>(v, to);
    } else if (size == 2) {
      isSigned ? storeAs<std::int16_t>(v, to) : storeAs<std::uint16_t>(v, to);
    } else if (size == 4) {
      isSigned ? storeAs<std::int32_t>(v, to) : storeAs<std::uint32_t>(v, to);
    } else {
      isSigned ? storeAs<std::int64_t>(v, to) : storeAs<std::uint64_t>(v, to);
    }
  }
  return out;
}

// A single value goes by value through the varargs (promoted as C promotes it).
int setSingle(TIFF* tiff, const TIFFField* field, const std::uint8_t* value) {
  const std::uint32_t tag = TIFFFieldTag(field);
  const TIFFDataType type = TIFFFieldDataType(field);
  const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
  switch (TIFFFieldSetGetSize(field)) {
    case 1: return TIFFSetField(tiff, tag, static_cast<int>(*value));
    case 2: {
      std::uint16_t n;
      std::memcpy(&n, value, 2);
      return TIFFSetField(tiff, tag, static_cast<int>(n));
    }
    case 4: {
      if (real) {
        float f;
        std::memcpy(&f, value, 4);
        return TIFFSetField(tiff, tag, static_cast<double>(f));
      }
      std::uint32_t n;
      std::memcpy(&n, value, 4);
      return TIFFSetField(tiff, tag, n);
    }
    default: {
      if (real) {
        double d;
        std::memcpy(&d, value, 8);
        return TIFFSetField(tiff, tag, d);
      }
      std::uint64_t n;
      std::memcpy(&n, value, 8);
      return TIFFSetField(tiff, tag, n);
    }
  }
}

// A counted array: libtiff reads the count as a uint32 for tags of up to 2^32
// values and as an int for the others, whatever width it reads them back with;
// the array goes whole (a count cut to 16 bits would cut the tag).
bool setCounted(TIFF* tiff, const TIFFField* field, std::size_t count, const std::uint8_t* values) {
  const std::uint32_t id = TIFFFieldTag(field);
  if (TIFFFieldWriteCount(field) == TIFF_VARIABLE2)
    return count <= UINT32_MAX && TIFFSetField(tiff, id, static_cast<std::uint32_t>(count), values) == 1;
  return count <= INT_MAX && TIFFSetField(tiff, id, static_cast<int>(count), values) == 1;
}

bool setPair(TIFF* tiff, std::uint32_t id, const std::uint8_t* values) {
  std::uint16_t pair[2];
  std::memcpy(pair, values, sizeof pair);
  return TIFFSetField(tiff, id, static_cast<int>(pair[0]), static_cast<int>(pair[1])) == 1;
}

}  // namespace

bool setTiffTag(TIFF* tiff, const TiffTag& tag) {
  const TIFFField* field = TIFFFindField(tiff, tag.tag, TIFF_ANY);
  if (!field || TIFFFieldIsAnonymous(field)) return false;
  std::size_t count = 0;
  std::vector<std::uint8_t> values = packedValues(field, tag, count);
  if (count == 0) return false;
  const std::uint32_t id = TIFFFieldTag(field);
  if (TIFFFieldDataType(field) == TIFF_ASCII && !TIFFFieldPassCount(field))
    return TIFFSetField(tiff, id, reinterpret_cast<const char*>(values.data())) == 1;
  if (TIFFFieldPassCount(field)) return setCounted(tiff, field, count, values.data());
  if (isPair(field)) return count >= 2 && setPair(tiff, id, values.data());
  const int fixed = TIFFFieldWriteCount(field);
  if (fixed == 1) return setSingle(tiff, field, values.data()) == 1;
  if (fixed > 1 && count >= static_cast<std::size_t>(fixed)) return TIFFSetField(tiff, id, values.data()) == 1;
  return false;
}

void setOrName(TIFF* tiff, const TiffTag& tag, std::vector<std::string>* leftOut) {
  if (!setTiffTag(tiff, tag) && leftOut) leftOut->push_back(tag.name);
}

namespace {

// libtiff knows no interoperability directory: its tags are defined here, on
// an EXIF directory (whose own tags do not clash with them), as EXIF 2.3 gives
// them; the EXIF directory's pointer to it is defined the same way.
// clang-format off
const TIFFFieldInfo kInteropFields[] = {
    {1, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1, const_cast<char*>("InteroperabilityIndex")},
    {2, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("InteroperabilityVersion")},
    {0x1000, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1, const_cast<char*>("RelatedImageFileFormat")},
    {0x1001, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("RelatedImageWidth")},
    {0x1002, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("RelatedImageLength")}};
const TIFFFieldInfo kInteropPointer[] = {
    {TIFFTAG_INTEROPERABILITYIFD, 1, 1, TIFF_IFD8, FIELD_CUSTOM, 1, 0, const_cast<char*>("InteroperabilityIFD")}};
// clang-format on

bool setPointer(TIFF* tiff, std::uint64_t interop) {
  if (!interop) return true;
  if (!TIFFFindField(tiff, TIFFTAG_INTEROPERABILITYIFD, TIFF_ANY) && TIFFMergeFieldInfo(tiff, kInteropPointer, 1) != 0)
    return false;
  return TIFFSetField(tiff, TIFFTAG_INTEROPERABILITYIFD, interop) == 1;
}

// The tags of a side directory just created, then the directory itself (when
// any was set), its rationals made exact, and the page's directory started afresh.
bool writeCustom(TIFF* tiff, const std::vector<TiffTag>& tags, std::uint64_t& offset, std::vector<std::string>* leftOut,
                 bool any) {
  for (const TiffTag& tag : tags) {
    const bool set = setTiffTag(tiff, tag);
    if (!set && leftOut) leftOut->push_back(tag.name);
    any = set || any;
  }
  if (any && !TIFFWriteCustomDirectory(tiff, &offset)) return false;
  TIFFFreeDirectory(tiff);  // libtiff leaves the side directory's values for the caller to free
  if (TIFFCreateDirectory(tiff) != 0) return false;
  return !offset || putBackRationals(tiff, offset, tags);
}

}  // namespace

bool writeSideDirectory(TIFF* tiff, const std::vector<TiffTag>& tags, bool gps, std::uint64_t& offset,
                        std::vector<std::string>* leftOut, std::uint64_t interop) {
  offset = 0;
  if (tags.empty() && !interop) return true;
  if ((gps ? TIFFCreateGPSDirectory(tiff) : TIFFCreateEXIFDirectory(tiff)) != 0) return false;
  if (!gps && !setPointer(tiff, interop)) return false;
  return writeCustom(tiff, tags, offset, leftOut, interop != 0);
}

bool writeInteropDirectory(TIFF* tiff, const std::vector<TiffTag>& tags, std::uint64_t& offset,
                           std::vector<std::string>* leftOut) {
  offset = 0;
  if (tags.empty()) return true;
  constexpr std::uint32_t kFields = sizeof kInteropFields / sizeof kInteropFields[0];
  if (TIFFCreateEXIFDirectory(tiff) != 0 || TIFFMergeFieldInfo(tiff, kInteropFields, kFields) != 0) return false;
  return writeCustom(tiff, tags, offset, leftOut, false);
}

std::vector<TiffTag> pageDescription(TIFF* tiff) {
  static const std::pair<std::uint16_t, const char*> kTexts[] = {{TIFFTAG_IMAGEDESCRIPTION, "ImageDescription"},
                                                                 {TIFFTAG_DOCUMENTNAME, "DocumentName"},
                                                                 {TIFFTAG_PAGENAME, "PageName"},
                                                                 {TIFFTAG_DATETIME, "DateTime"},
                                                                 {TIFFTAG_ARTIST, "Artist"}};
  std::vector<TiffTag> tags;
  for (const auto& text : kTexts) {
    const char* value = nullptr;
    if (!TIFFGetField(tiff, text.first, &value) || !value) continue;
    TiffTag tag;
    tag.tag = text.first;
    tag.name = text.second;
    tag.bytes.assign(value, value + std::strlen(value));
    tags.push_back(tag);
  }
  std::uint16_t orientation = 0;
  if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8) {
    TiffTag tag;
    tag.tag = TIFFTAG_ORIENTATION;
    tag.name = "Orientation";
    tag.numbers.push_back(orientation);
    tags.push_back(tag);
  }
  return tags;
}
