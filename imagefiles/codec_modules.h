// The codecs whose libraries are large live in modules of their own, loaded
// the first time a file of theirs is met, as libvips keeps its HEIF and JPEG XL
// support in modules: libheif brings x265, aom, dav1d and libde265 (some 25 MB
// of address space), libjxl its Highway and Brotli, which every run would
// otherwise map whatever files it reads. dlopen searches the calling object's
// RUNPATH: build/bin in the build tree, lib/quenta/ once installed. Internal
// to imagefiles/. Any thread.
#pragma once

#include <string>

// The table of functions module `file` gives through its `entry`, loaded once
// for the process (each caller keeps it in a static); null with `why` saying
// what to do, naming the `kinds` the module reads.
const void* loadCodecModule(const char* file, const char* entry, const char* kinds, std::string& why);
