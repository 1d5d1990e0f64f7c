#!/bin/sh
# Outside the engine, product code includes only the engine's entry point and
# its checked sizes; every other engine header is the engine's own (its tests
# and benchmarks may look inside). Argument: the project's source folder.
set -eu
cd "$1"
found=$(grep -rnE '#[[:space:]]*include[[:space:]]*"engine/' include plugin platform hostkit imagefiles host cli \
          | grep -vE '"engine/(adaptive_tone_map|checked_size)\.h"' || true)
if [ -n "$found" ]; then
  echo "engine headers included outside the engine:"; echo "$found"; exit 1
fi
echo "outside the engine only engine/adaptive_tone_map.h and engine/checked_size.h are included"
