#!/bin/sh
# quenta.dll exports register_in_engine and nothing else, undecorated, and
# imports only what a host has beside it: the Lua DLL its Lua lives in, its
# own libraries (the host kit and log4cplus), the shared GCC runtime that
# carries exceptions between them, and Windows' own DLLs. Never libgomp or
# libstdc++, which are linked in.
#   check_exports_windows.sh OBJDUMP quenta.dll
set -eu
objdump=$1
library=$2
table=$("$objdump" -p "$library")

exports=$(printf '%s\n' "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p')
if [ "$exports" != "register_in_engine" ]; then
  echo "unexpected exports of $library:"; echo "$exports"; exit 1
fi

allowed='^(lua51|libquenta_hostkit|liblog4cplus|libgcc_s_dw2-1|libwinpthread-1|kernel32|msvcrt|user32|advapi32|ws2_32)\.dll$'
imports=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
status=0
for dll in $imports; do
  printf '%s\n' "$dll" | grep -Eq "$allowed" || { echo "unexpected import: $dll"; status=1; }
done
printf '%s\n' "$imports" | grep -qx 'lua51.dll' || { echo "$library does not import lua51.dll"; status=1; }
echo "exports: $exports"
echo "imports:" $imports
exit $status
