// The module's argument checks (see python_arguments.h).
#include "python/python_arguments.h"

#include <climits>
#include <cstdio>

#include "python/array_enhance.h"

namespace py = pybind11;

namespace {

// Spells the shape as Python prints a tuple: (300, 400, 3), but (5,) with its comma for one
// dimension and () for none.
std::string shapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d) text += (d ? ", " : "") + std::to_string(array.shape(d));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// Runs the object's own repr, so an exception raised there reaches the caller in place of the
// message being built.
std::string reprOf(const py::handle& value) { return py::repr(value).cast<std::string>(); }

// A whole number (int, numpy's integers; not bool, not float) into *number; false when it is none.
bool wholeNumber(const py::handle& value, long long* number) {
  // Python's bool is a subclass of int and would pass the index test, so True would count as 1 if
  // it were not turned away first.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) return false;
  const py::int_ whole(py::reinterpret_borrow<py::object>(value));
  int overflow = 0;
  // On overflow the call returns -1 and raises nothing; only the flag tells it from a real -1. So
  // 2**70 becomes LLONG_MAX, and a range message shows that number.
  const long long plain = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  *number = overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : plain;  // either way out of every range
  return true;
}

std::string megapixels(double pixels) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", pixels / 1e6);
  return text;
}

}  // namespace

// Builtin types go by their bare name, as int; others carry their module, as numpy.ndarray.
std::string typeName(const py::handle& value) {
  const py::handle type = py::type::handle_of(value);
  const std::string module = py::str(type.attr("__module__"));
  const std::string name = py::str(type.attr("__qualname__"));
  return module == "builtins" ? name : module + "." + name;
}

// Byte order matters only for two-byte samples, so one-byte ones pass without that test. Signed
// integers have kind 'i' and are refused at any size.
int sampleBytesOf(const py::array& array) {
  const py::dtype type = array.dtype();
  const bool unsignedInteger = type.kind() == 'u';
  const bool native = type.attr("isnative").cast<bool>();
  if (unsignedInteger && type.itemsize() == 1) return 1;
  if (unsignedInteger && type.itemsize() == 2 && native) return 2;
  const std::string name = py::str(array.attr("dtype"));
  // Split from the refusal below because the remedy differs: swapped uint16 needs only a
  // conversion, other types may need scaling.
  if (unsignedInteger && type.itemsize() == 2)
    throw py::type_error("image must hold uint8 or uint16 samples in the machine's byte order, not " + name +
                         " (image.astype(numpy.uint16) converts it)");
  throw py::type_error("image must hold uint8 or uint16 samples, not " + name +
                       " (for 0..1 floats: (image * 255).round().astype(numpy.uint8))");
}

// The last dimension is the channel count: (300, 400, 3) gives 3, while a channels-first (3, 300,
// 400) is refused for its 400.
int channelsOf(const py::array& array) {
  const char* const takes = "image must be H x W (grey), H x W x 3 (RGB) or H x W x 4 (RGB with alpha)";
  if (array.ndim() == 2) return 1;
  if (array.ndim() == 3 && array.shape(2) >= 1 && array.shape(2) <= 4) return static_cast<int>(array.shape(2));
  throw py::value_error(std::string(takes) + ", not of shape " + shapeText(array));
}

// Zero sides go first, since the limit is then divided by the width. For 40000 x 30000 the
// quotient is 26843, less than the height, so it is refused as 1200.00 megapixels.
void checkArraySize(std::uint64_t height, std::uint64_t width) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (height == 0 || width == 0)
    throw py::value_error("image has no pixels (" + size + "): there is nothing to enhance");
  // Each side is below 2^63, so the product is checked before it is formed.
  if (width > kMaxArrayPixels || height > kMaxArrayPixels / width)
    throw py::value_error("image is " + size + " (" + megapixels(static_cast<double>(width) * height) +
                          " megapixels), more than the filter takes (" +
                          megapixels(static_cast<double>(kMaxArrayPixels)) + " megapixels)");
}

int strengthOf(const py::handle& value) {
  const std::string takes = "strength takes a whole percentage, 0 to 100";
  long long percent = 0;
  if (!wholeNumber(value, &percent)) {
    if (PyFloat_Check(value.ptr())) {
      const double fraction = value.cast<double>();
      // Someone thinking in fractions gets the percentage to write: 0.3 suggests strength=30. The
      // value is still refused, not converted.
      if (fraction > 0 && fraction <= 1)
        throw py::type_error(takes + ": for " + reprOf(value) + " of the full effect write strength=" +
                             std::to_string(static_cast<int>(fraction * 100 + 0.5)));
    }
    // Every other float ends here too, even 50.0.
    throw py::type_error(takes + ", not " + reprOf(value));
  }
  if (percent < 0 || percent > 100) throw py::value_error(takes + ", not " + std::to_string(percent));
  return static_cast<int>(percent);
}

// Truthiness is not enough: 1 or "no" raises a TypeError that names the option.
bool flagOf(const py::handle& value, const char* name) {
  if (PyBool_Check(value.ptr())) return value.cast<bool>();
  if (typeName(value) == "numpy.bool_") return py::bool_(py::reinterpret_borrow<py::object>(value));
  throw py::type_error(std::string(name) + " takes True or False, not " + reprOf(value));
}

void checkLook(const py::handle& value) {
  if (value.is_none()) return;
  throw py::value_error("look takes only None for now (the filter's own look), not " + reprOf(value));
}

// None returns `processors` as given, without the 1 to 1024 check.
int threadsOf(const py::handle& value, int processors) {
  if (value.is_none()) return processors;
  const std::string takes = "threads takes a whole number of threads, 1 to 1024, or None for one per processor";
  long long threads = 0;
  if (!wholeNumber(value, &threads)) throw py::type_error(takes + ", not " + reprOf(value));
  if (threads < 1 || threads > 1024) throw py::value_error(takes + ", not " + std::to_string(threads));
  return static_cast<int>(threads);
}

const char kFileOptions[] = "strength, keep_colour, quality, png_compression, depth, format, max_megapixels, threads";

// Both bounds are inclusive and must fit an int, because the cast at the end relies on them.
// `takes` opens both messages.
int wholeNumberIn(const py::handle& value, const std::string& takes, long long low, long long high) {
  long long number = 0;
  if (!wholeNumber(value, &number)) throw py::type_error(takes + ", not " + reprOf(value));
  if (number < low || number > high) throw py::value_error(takes + ", not " + std::to_string(number));
  return static_cast<int>(number);
}

// Names are matched in lower case only, so 'PNG' is refused.
ImageKind formatOf(const py::handle& value) {
  if (value.is_none()) return ImageKind::Unknown;
  const std::string takes = "format takes 'png', 'jpeg' or 'tiff', or None for the output name's extension";
  if (!py::isinstance<py::str>(value)) throw py::type_error(takes + ", not " + reprOf(value));
  const std::string name = value.cast<std::string>();
  if (name == "png") return ImageKind::Png;
  if (name == "jpeg" || name == "jpg") return ImageKind::Jpeg;
  if (name == "tiff" || name == "tif") return ImageKind::Tiff;
  throw py::value_error(takes + ", not " + reprOf(value));
}

std::uint64_t maxPixelsOf(const py::handle& value) {
  const std::string takes = "max_megapixels takes a number of megapixels, 0.01 to 100000 (default 600)";
  if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr())))
    throw py::type_error(takes + ", not " + reprOf(value));
  const double megapixels = py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well.
  if (!(megapixels >= 0.01 && megapixels <= 100000)) throw py::value_error(takes + ", not " + reprOf(value));
  // Megapixels are millions, not 2^20: 600 gives 600000000. The upper limit gives 10^11, more than
  // 32 bits hold.
  return static_cast<std::uint64_t>(megapixels * 1e6);
}
