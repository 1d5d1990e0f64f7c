#!/bin/sh
# Outside the engine, product code includes only the engine's entry point, its
# checked sizes and its vector path (the plug-in's row copies follow it); every other engine header is the engine's own (its tests
# and benchmarks may look inside). Argument: the project's source folder.
set -eu
cd "$1"
found=$(grep -rnE '#[[:space:]]*include[[:space:]]*"engine/' include plugin platform hostkit imagefiles host cli \
          | grep -vE '"engine/(adaptive_tone_map|checked_size|vector_path)\.h"' || true)
if [ -n "$found" ]; then
  echo "engine headers included outside the engine:"; echo "$found"; exit 1
fi
echo "outside the engine only engine/adaptive_tone_map.h, engine/checked_size.h and engine/vector_path.h are included"
