#!/usr/bin/env bash
# Builds the libFuzzer targets (one per image reader, one for the metadata
# copy) with Debian's clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# makes their seeds, and runs each for a while. The test suite runs them for a
# few seconds each; for a real campaign give more seconds and jobs:
#   tests/fuzz/run_fuzz.sh build/fuzz 1800 -jobs=2 -workers=2
# and, guided through the decoders too (see instrumented_libs.sh; its own folder):
#   QUENTA_FUZZ_LIBS=PREFIX tests/fuzz/run_fuzz.sh build/fuzz-deep 1800
# Exit 77 (a skip for CTest) where clang or its libFuzzer is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:?usage: run_fuzz.sh BUILD_FOLDER [SECONDS_EACH] [libFuzzer options]}" && cd "$1" && pwd)
seconds=${2:-5}
shift $(( $# >= 2 ? 2 : 1 ))
cd "$root"

cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  echo "fuzz: skipped: clang++ is not installed (scripts/setup installs clang)"
  exit 77
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    "$cxx" -x c++ -fsanitize=fuzzer - -o "$out/probe" 2>/dev/null; then
  echo "fuzz: skipped: $cxx has no libFuzzer runtime (Debian's libclang-rt-dev provides it)"
  exit 77
fi

# exiv2 0.27's headers use std::auto_ptr: its deprecation is not ours to fix here.
flags=(-std=c++17 -O1 -g -Wno-deprecated-declarations -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
       "-I$root")
# QUENTA_FUZZ_LIBS: a prefix from instrumented_libs.sh, whose decoders guide the fuzzer too.
if [ -n "${QUENTA_FUZZ_LIBS:-}" ]; then
  flags+=("-I$QUENTA_FUZZ_LIBS/include" $(pkg-config --cflags exiv2))
  libs=("$QUENTA_FUZZ_LIBS/lib/libpng16.a" "$QUENTA_FUZZ_LIBS/lib/libtiff.a" "$QUENTA_FUZZ_LIBS/lib/libjpeg.a"
        $(pkg-config --libs exiv2 lcms2 libwebpmux libwebpdemux libwebp libheif libjxl libjxl_threads) -lz -lm -ldl)
else
  flags+=($(pkg-config --cflags libpng libtiff-4 exiv2 lcms2 libwebp libheif libjxl))
  libs=($(pkg-config --libs libpng libtiff-4 exiv2 lcms2 libwebpmux libwebpdemux libwebp libheif libjxl libjxl_threads) -ljpeg -lz -ldl)
fi
readers=(imagefiles/image_files.cpp imagefiles/png_file.cpp imagefiles/jpeg_file.cpp imagefiles/tiff_file.cpp
         imagefiles/tiff_stream.cpp imagefiles/tiff_layout.cpp imagefiles/tiff_row_readers.cpp
         imagefiles/tiff_tile_readers.cpp imagefiles/tiff_colour_rows.cpp imagefiles/tiff_rgba.cpp
         imagefiles/file_support.cpp imagefiles/file_names.cpp imagefiles/tiff_writer.cpp imagefiles/tiff_strips.cpp
         imagefiles/tiff_strip_reader.cpp imagefiles/tiff_float.cpp imagefiles/ordered_units.cpp imagefiles/tiff_tags.cpp imagefiles/tiff_rationals.cpp imagefiles/png_chunks.cpp
         imagefiles/png_idat.cpp imagefiles/input_file.cpp imagefiles/header_walk.cpp imagefiles/input_bytes.cpp
         imagefiles/webp_file.cpp imagefiles/webp_writer.cpp imagefiles/webp_chunks.cpp imagefiles/heif_module.cpp
         imagefiles/heif_file.cpp imagefiles/heif_parts.cpp imagefiles/heif_writer.cpp imagefiles/codec_modules.cpp
         imagefiles/jxl_module.cpp imagefiles/jxl_file.cpp imagefiles/jxl_writer.cpp colour/colour_space.cpp
         colour/device_colour.cpp colour/direct_way_back.cpp colour/profile_behaviour.cpp imagefiles/picture_end.cpp)
metadata=(imagefiles/metadata/metadata_copy.cpp imagefiles/metadata/metadata_items.cpp
          imagefiles/metadata/descriptor_io.cpp imagefiles/metadata/maker_notes.cpp
          imagefiles/metadata/carried_segments.cpp imagefiles/metadata/iptc_times.cpp)

# Objects are compiled in parallel, each again only when its source or a header changed.
mkdir -p "$out/obj"
newest_header=$(find "$root/imagefiles" "$root/colour" "$root/hostkit" "$root/tests/fuzz" -name '*.h' -printf '%T@\n' |
                sort -n | tail -1)
objects=()
for source in "${readers[@]}" "${metadata[@]}" tests/fuzz/fuzz_*.cpp; do
  object="$out/obj/$(echo "$source" | tr / _).o"
  objects+=("$object")
  if [ ! -e "$object" ] || [ "$root/$source" -nt "$object" ] ||
     [ "$(stat -c %Y "$object")" -lt "${newest_header%.*}" ]; then
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$root/$source" -o "$object" &
  fi
done
wait
object_of() { echo "$out/obj/$(echo "$1" | tr / _).o"; }
reader_objects=()
for source in "${readers[@]}"; do reader_objects+=("$(object_of "$source")"); done
metadata_objects=()
for source in "${metadata[@]}"; do metadata_objects+=("$(object_of "$source")"); done

link() {  # NAME EXTRA_OBJECTS...
  local name=$1
  shift
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$(object_of "tests/fuzz/$name.cpp")" "${reader_objects[@]}" "$@" \
    "${libs[@]}" -o "$out/$name"
}
link fuzz_png_reader
link fuzz_jpeg_reader
link fuzz_tiff_reader
link fuzz_webp_reader
link fuzz_heif_reader
link fuzz_jxl_reader
link fuzz_metadata_copy "${metadata_objects[@]}"
link fuzz_picture_end
link fuzz_bitmap_sink

# Seeds made by an older build lack the folders of newer readers: made again then.
for kind in png jpeg tiff webp heif jxl metadata; do [ -d "$out/seeds/$kind" ] || rm -rf "$out/seeds"; done
[ -d "$out/seeds" ] || python3 "$root/tests/fuzz/make_seeds.py" "$out/seeds"

status=0
seed_folders() { local kind; for kind in ${1//+/ }; do echo "$out/seeds/$kind"; done; }
# The target, then its seeds' folders (several joined by +).
for pair in png_reader:png jpeg_reader:jpeg tiff_reader:tiff webp_reader:webp heif_reader:heif jxl_reader:jxl \
            metadata_copy:metadata picture_end:jpeg+png \
            bitmap_sink:png+jpeg; do
  name=fuzz_${pair%%:*}
  mkdir -p "$out/corpus/$name" "$out/crashes/$name"
  echo "fuzz: $name for ${seconds} s"
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 LSAN_OPTIONS=suppressions=$root/tests/leak_suppressions.txt "$out/$name" -max_total_time="$seconds" \
      -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$out/crashes/$name/" "$@" "$out/corpus/$name" $(seed_folders "${pair##*:}") \
      >"$out/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; its log: $out/$name.log; the input: $out/crashes/$name/"
    tail -n 40 "$out/$name.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$out/$name.log" | sed "s/^/fuzz: $name /" || true
done
exit $status
