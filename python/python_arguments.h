// The module's argument checks: each gives the value it checked, or raises
// TypeError (a value of the wrong kind) or ValueError (a value out of range)
// with a line that says what the argument takes, in the command's words for
// its options. With the GIL held.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "imagefiles/image_files.h"

// The name of a value's type, for messages: "list", "numpy.float64".
std::string typeName(const pybind11::handle& value);

// The bytes of a sample: 1 for uint8, 2 for uint16 in the machine's byte order; a TypeError for anything else.
int sampleBytesOf(const pybind11::array& array);
// 1 for H x W, else the last of H x W x C (1 to 4); a ValueError for any other shape.
int channelsOf(const pybind11::array& array);
// A ValueError for an array with no pixels or more than the filter takes.
void checkArraySize(std::uint64_t height, std::uint64_t width);

// strength: a whole percentage, 0 to 100.
int strengthOf(const pybind11::handle& value);
// A bool (or numpy.bool_) named `name`.
bool flagOf(const pybind11::handle& value, const char* name);
// look: only None, the filter's own look, for now.
void checkLook(const pybind11::handle& value);
// A whole number low..high; else the error with `takes` as its words.
int wholeNumberIn(const pybind11::handle& value, const std::string& takes, long long low, long long high);
// format: "png", "jpeg" (or "jpg") or "tiff" (or "tif"), or None for the output name's extension.
ImageKind formatOf(const pybind11::handle& value);
// max_megapixels: a number of megapixels, 0.01 to 100000; the pixel count.
std::uint64_t maxPixelsOf(const pybind11::handle& value);
// The options enhance_file takes, for the message that names an unknown one.
extern const char kFileOptions[];
// threads: None for `processors`, else a whole number, 1 or more.
int threadsOf(const pybind11::handle& value, int processors);
