// Levels stretch and tone surface. Called on the driver's thread; the
// surface's rows run on the run's workers too.
#include "engine/tone_surface.h"

#include "engine/parallel_rows.h"
#include "engine/resample_bilinear.h"
#include "engine/tone_table.h"

void buildLevelsMap(int black, int white, unsigned char* map) {
  for (int i = 0; i < 256; ++i) {
    int v = 255;
    if (i < black)
      v = 0;
    else if (i < white)
      v = ((i - black) * 255) / (white - black);  // truncating: map[white - 1] < 255
    map[i] = static_cast<unsigned char>(v);
  }
}

void applyLevelsMap(const unsigned char* map, unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) bytes[i] = map[bytes[i]];
}

void buildToneSurface(const unsigned char* table, unsigned char* surface, RowWorkers* workers) {
  parallelRows(workers, kToneSurfaceSize, [=](int rowBegin, int rowEnd, int) {
    resampleBilinearRows(table, kToneTableSize, kToneTableSize, surface, kToneSurfaceSize, kToneSurfaceSize, rowBegin,
                         rowEnd);
  });
}
