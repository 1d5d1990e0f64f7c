// The Python module quenta._quenta (re-exported by the package quenta): the
// filter on NumPy arrays and on image files. Every argument is checked, with
// the GIL held, before anything is allocated; the work runs with the GIL
// released, so a program's other threads go on meanwhile; failures come back as
// TypeError, ValueError, MemoryError or OSError, never as a crash.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/file_support.h"
#include "python/array_enhance.h"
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
  in.sampleStride = array.ndim() == 3 ? array.strides(2) : 1;
  return in;
}

py::array enhance(const py::object& image, const py::object& strength, const py::object& keepColour,
                  const py::object& look, const py::object& threads) {
  const PixelArray in = describeArray(image);
  ArraySettings settings;
  settings.strength = strengthOf(strength);
  settings.keepColour = flagOf(keepColour, "keep_colour");
  checkKeepColourSamples(settings.keepColour, in.sampleBytes);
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

}  // namespace

PYBIND11_MODULE(_quenta, module) {
  // Each docstring starts with the signature as Python writes it; pybind11's would show C++ types.
  py::options options;
  options.disable_function_signatures();
  module.doc() = kModuleDoc;
  module.attr("__version__") = QUENTA_VERSION;
  module.def("enhance", &enhance, kEnhanceDoc, py::arg("image"), py::arg("strength") = 100,
             py::arg("keep_colour") = false, py::arg("look") = py::none(), py::arg("threads") = py::none());
}
