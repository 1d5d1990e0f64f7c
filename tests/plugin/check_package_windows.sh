#!/bin/sh
# The Windows package holds exactly quenta.dll, stripped, and the runtime DLLs
# it needs, the zip the same files, the debug information apart; and installed
# as the README says (the plug-in alone in a plug-in folder, the runtime DLLs
# beside the host's program) it loads and filters.
#   check_package_windows.sh PACKAGE_SCRIPT BUILD_DIR OBJDUMP WINE_RUN ONE_CALL_SCRIPT
set -eu
package=$1
build=$2
objdump=$3
wine=$4
script=$5
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

QUENTA_WIN_BUILD_DIR=$build "$package" --no-build "$out/package" 2>/dev/null
files=$(ls "$out/package/quenta" | sort | tr '\n' ' ')
[ "$files" = "libgcc_s_dw2-1.dll libwinpthread-1.dll quenta.dll " ] || { echo "package holds: $files"; exit 1; }
zipped=$(cd "$out/package" && python3 -m zipfile -l quenta-win32.zip | awk 'NR > 1 { print $1 }' | sort | tr '\n' ' ')
[ "$zipped" = "$files" ] || { echo "zip holds: $zipped"; exit 1; }
if "$objdump" -h "$out/package/quenta/quenta.dll" | grep -q '\.debug_'; then echo "quenta.dll is not stripped"; exit 1; fi
"$objdump" -h "$out/package/quenta/quenta.dll" | grep -q '\.gnu_debuglink' || { echo "no link to the debug file"; exit 1; }
"$objdump" -h "$out/package/quenta.dll.debug" | grep -q '\.debug_info' || { echo "no debug information"; exit 1; }

# A host's folder: its program and its own DLLs, the package's runtime DLLs beside them.
mkdir "$out/host" "$out/plugins"
for file in quenta-host.exe lua51.dll liblog4cplus.dll libquenta_hostkit.dll; do cp "$build/bin/$file" "$out/host/"; done
cp "$out/package/quenta/libgcc_s_dw2-1.dll" "$out/package/quenta/libwinpthread-1.dll" "$out/host/"
cp "$out/package/quenta/quenta.dll" "$out/plugins/"
"$wine" "$out/host/quenta-host.exe" --plugin "Z:$out/plugins/quenta.dll" "$script"
