#!/bin/sh
# The plug-in library exports register_in_engine and nothing else, and needs
# no Lua library of its own: it takes the Lua API from the process that loads it.
set -eu
library=$1
exports=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$exports" != "register_in_engine" ]; then
  echo "unexpected exports of $library:"; echo "$exports"; exit 1
fi
if readelf -d "$library" | grep -E 'NEEDED.*(lua|luajit)'; then
  echo "$library links a Lua library"; exit 1
fi
echo "exports: $exports"
