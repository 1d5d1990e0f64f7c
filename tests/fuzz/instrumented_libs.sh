#!/usr/bin/env bash
# Builds libpng, libjpeg-turbo and libtiff from Debian's source archives (the
# upstream releases of the installed versions, without Debian's patches) with clang's
# coverage instrumentation and sanitizers, into PREFIX (include/, lib/), so
# that a fuzzing campaign is guided through the decoders themselves, not only
# through our code around them. Needs the deb-src archive (scripts/setup-windows
# enables it) and about two minutes. Then:
#   QUENTA_FUZZ_LIBS=PREFIX tests/fuzz/run_fuzz.sh build/fuzz-deep 1800
set -euo pipefail
prefix=$(mkdir -p "${1:?usage: instrumented_libs.sh PREFIX}" && cd "$1" && pwd)
work="$prefix/src"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
cd "$work"
apt-get source -q --download-only libpng1.6 libjpeg-turbo tiff >/dev/null 2>&1 || true
for archive in libpng1.6_*.orig.tar.* libjpeg-turbo_*.orig.tar.* tiff_*.orig.tar.*; do
  [ -e "$archive" ] || { echo "instrumented_libs: no $archive: enable the deb-src archive" >&2; exit 1; }
  tar xf "$archive"
done
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link"

(cd libjpeg-turbo-*/ && cmake -S . -B b -DCMAKE_C_COMPILER=clang -DCMAKE_C_FLAGS="$flags" -DENABLE_SHARED=0 \
   -DWITH_SIMD=0 -DWITH_TURBOJPEG=0 >/dev/null && cmake --build b -j4 --target jpeg-static >/dev/null &&
 cp b/libjpeg.a "$prefix/lib/" && cp jpeglib.h jmorecfg.h jerror.h b/jconfig.h "$prefix/include/")
(cd libpng-*/ && CC=clang CFLAGS="$flags" ./configure -q --disable-shared --prefix="$prefix" >/dev/null &&
 make -j4 >/dev/null && cp .libs/libpng16.a "$prefix/lib/" && cp png.h pngconf.h pnglibconf.h "$prefix/include/")
(cd libtiff-*/ && cmake -S . -B b -DCMAKE_C_COMPILER=clang -DCMAKE_C_FLAGS="$flags" -DBUILD_SHARED_LIBS=OFF \
   -Dwebp=OFF -Dzstd=OFF -Dlzma=OFF -Djbig=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dcxx=OFF -Dtiff-tools=OFF \
   -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -DJPEG_INCLUDE_DIR="$prefix/include" \
   -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" >/dev/null && cmake --build b -j4 --target tiff >/dev/null &&
 cp b/libtiff/libtiff.a "$prefix/lib/" && cp libtiff/tiffio.h libtiff/tiff.h libtiff/tiffvers.h b/libtiff/tiffconf.h "$prefix/include/")
echo "instrumented_libs: $(ls "$prefix/lib" | tr '\n' ' ')in $prefix"
