#!/bin/sh
# The runner's two ways of setting up the host logger: a level on the command
# line (records on standard error) and a log4cplus properties file.
set -eu
runner=$1
script=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$runner" --log-level debug "$script" 2>"$dir/stderr" >/dev/null
grep -q 'DEBUG \[LBitmap.h:418\] pushBitmap image w,h: 1 1' "$dir/stderr"

"$runner" --log-level error "$script" 2>"$dir/stderr" >/dev/null
! grep -q 'pushBitmap' "$dir/stderr"

cat >"$dir/log.properties" <<PROPERTIES
log4cplus.logger.host=DEBUG, file
log4cplus.appender.file=log4cplus::FileAppender
log4cplus.appender.file.File=$dir/records.log
log4cplus.appender.file.layout=log4cplus::PatternLayout
log4cplus.appender.file.layout.ConversionPattern=%p %b:%L %m%n
PROPERTIES
"$runner" --log-config "$dir/log.properties" "$script" >/dev/null
grep -qx 'DEBUG LBitmap.h:416 pushBitmap : [0-9]*' "$dir/records.log"

if "$runner" --log-level loud "$script" 2>"$dir/stderr"; then exit 1; fi
grep -q "unknown log level 'loud'" "$dir/stderr"
echo "log configuration ok"
