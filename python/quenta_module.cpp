// The Python module quenta._quenta (re-exported by the package quenta): the
// filter on NumPy arrays and on image files. Every argument is checked, with
// the GIL held, before anything is allocated; the work runs with the GIL
// released, so a program's other threads go on meanwhile; failures come back as
// TypeError, ValueError, MemoryError or OSError, never as a crash.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/processors.h"
#include "python/array_enhance.h"
#include "python/file_enhance.h"
#include "python/module_docs.h"
#include "python/python_arguments.h"

namespace py = pybind11;

namespace {

// The array's description, or a TypeError or ValueError that says what it should be.
PixelArray describeArray(const py::handle& image) {
  if (!py::isinstance<py::array>(image))
    throw py::type_error("image must be a NumPy array (numpy.asarray(picture) makes one), not " + typeName(image));
  const auto array = py::reinterpret_borrow<py::array>(image);
  PixelArray in;
  in.sampleBytes = sampleBytesOf(array);
  in.channels = channelsOf(array);
  const std::uint64_t height = static_cast<std::uint64_t>(array.shape(0));
  const std::uint64_t width = static_cast<std::uint64_t>(array.shape(1));
  checkArraySize(height, width);
  in.data = static_cast<const std::uint8_t*>(array.data());
  in.height = static_cast<std::uint32_t>(height);
  in.width = static_cast<std::uint32_t>(width);
  in.rowStride = array.strides(0);
  in.pixelStride = array.strides(1);
  in.sampleStride = array.ndim() == 3 ? array.strides(2) : array.itemsize();  // grey's one sample: packed
  return in;
}

py::array enhance(const py::object& image, const py::object& strength, const py::object& keepColour,
                  const py::object& look, const py::object& threads) {
  const PixelArray in = describeArray(image);
  ArraySettings settings;
  settings.strength = strengthOf(strength);
  settings.keepColour = flagOf(keepColour, "keep_colour");
  checkLook(look);
  settings.threads = threadsOf(threads, processorsOfThisProcess());
  const auto source = py::reinterpret_borrow<py::array>(image);
  // Kept alive by `source` while the GIL is released: the new array is ours alone.
  std::vector<py::ssize_t> shape(source.shape(), source.shape() + source.ndim());
  py::array result(source.dtype(), shape);
  auto* out = static_cast<std::uint8_t*>(result.mutable_data());
  ArrayOutcome outcome;
  {
    py::gil_scoped_release released;
    outcome = enhanceArray(in, out, settings);
  }
  if (outcome == ArrayOutcome::OutOfMemory) throw std::bad_alloc();
  return result;
}

// A path as the system takes it: str, bytes or os.PathLike, through os.fsencode.
std::string pathOf(const py::handle& value, const char* name) {
  const py::module_ os = py::module_::import("os");
  if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) && !py::hasattr(value, "__fspath__"))
    throw py::type_error(std::string(name) + " takes a path (str, bytes or os.PathLike), not " + typeName(value));
  return os.attr("fsencode")(value).cast<std::string>();
}

FileSettings fileSettingsOf(const py::kwargs& options) {
  FileSettings settings;
  for (const auto& item : options) {
    const std::string key = py::str(item.first);
    const py::handle value = item.second;
    if (key == "strength") {
      settings.strength = strengthOf(value);
    } else if (key == "keep_colour") {
      settings.keepColour = flagOf(value, "keep_colour");
    } else if (key == "quality") {
      settings.quality = wholeNumberIn(value, "quality takes a whole number, 1 to 100 (default 92)", 1, 100);
    } else if (key == "png_compression") {
      settings.pngCompression =
          value.is_none() ? -1 : wholeNumberIn(value, "png_compression takes a zlib level, 0 to 9, or None", 0, 9);
    } else if (key == "depth") {
      settings.depth = wholeNumberIn(value, "depth takes 8 or 16 (bits a sample of PNG and TIFF outputs)", 8, 16);
      if (settings.depth != 8 && settings.depth != 16)
        throw py::value_error("depth takes 8 or 16 (bits a sample of PNG and TIFF outputs), not " +
                              std::to_string(settings.depth));
    } else if (key == "format") {
      settings.format = formatOf(value);
    } else if (key == "max_megapixels") {
      settings.maxPixels = maxPixelsOf(value);
    } else if (key == "threads") {
      settings.threads = threadsOf(value, processorsOfThisProcess());
    } else {
      throw py::type_error("enhance_file has no option " + key + " (it takes " + kFileOptions + ")");
    }
  }
  if (!options.contains("threads")) settings.threads = processorsOfThisProcess();
  return settings;
}

// The failure as the exception a Python program expects, in the command's words.
[[noreturn]] void raiseFailure(const FileOutcome& outcome) {
  switch (outcome.failure) {
    case FileFailure::Memory: throw std::bad_alloc();
    case FileFailure::Unusable: throw py::value_error(outcome.message);
    case FileFailure::Input:
      if (outcome.systemError == 0) throw py::value_error(outcome.message);
      break;
    default: break;
  }
  const py::object error = py::module_::import("builtins").attr("OSError")(outcome.systemError, outcome.message);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// A Ctrl-C while a file is read or written: Python's handler has only set a
// flag, which is asked for between bands of rows (with the GIL, at most every
// 50 ms, so that busy threads elsewhere cost the work little), and the
// exception it raises is kept for the caller.
struct Interruption {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  std::chrono::steady_clock::time_point asked{};
};

bool notInterrupted(void* context) {
  auto* interruption = static_cast<Interruption*>(context);
  if (interruption->type) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - interruption->asked < std::chrono::milliseconds(50)) return true;
  interruption->asked = now;
  const py::gil_scoped_acquire held;
  if (PyErr_CheckSignals() == 0) return true;
  PyErr_Fetch(&interruption->type, &interruption->value, &interruption->traceback);
  return false;
}

// One file at a time in the process: the metadata library is not shared between threads.
std::mutex fileCalls;

void enhanceFileCall(const py::object& input, const py::object& output, const py::kwargs& options) {
  const std::string from = pathOf(input, "input");
  const std::string to = pathOf(output, "output");
  FileSettings settings = fileSettingsOf(options);
  Interruption interruption;
  settings.keepGoing = notInterrupted;
  settings.keepGoingContext = &interruption;
  FileOutcome outcome;
  {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> one(fileCalls);
    outcome = enhanceFile(from, to, settings);
  }
  if (interruption.type) {
    PyErr_Restore(interruption.type, interruption.value, interruption.traceback);
    throw py::error_already_set();
  }
  const py::object warn = py::module_::import("warnings").attr("warn");
  for (const std::string& line : outcome.notices) warn(line, py::module_::import("builtins").attr("UserWarning"), 2);
  if (outcome.failure != FileFailure::None) raiseFailure(outcome);
}

}  // namespace

PYBIND11_MODULE(_quenta, module) {
  // Each docstring starts with the signature as Python writes it; pybind11's would show C++ types.
  py::options options;
  options.disable_function_signatures();
  module.doc() = kModuleDoc;
  module.attr("__version__") = QUENTA_VERSION;
  module.def("enhance", &enhance, kEnhanceDoc, py::arg("image"), py::arg("strength") = 100,
             py::arg("keep_colour") = false, py::arg("look") = py::none(), py::arg("threads") = py::none());
  startFileSupport();
  module.def("enhance_file", &enhanceFileCall, kEnhanceFileDoc, py::arg("input"), py::arg("output"));
}
