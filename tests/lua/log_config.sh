#!/bin/sh
# The runner's two ways of setting up the host logger: a level on the command
# line (records on standard error) and a log4cplus properties file.
#   log_config.sh RUNNER SCRIPT; QUENTA_RUNNER_EMULATOR runs a Windows runner (Wine).
set -eu
runner=$1
script=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
run() { ${QUENTA_RUNNER_EMULATOR:+"$QUENTA_RUNNER_EMULATOR"} "$runner" "$@"; }

run --log-level debug "$script" 2>"$dir/stderr" >/dev/null
grep -q 'DEBUG \[LBitmap.h:418\] pushBitmap image w,h: 1 1' "$dir/stderr"

run --log-level error "$script" 2>"$dir/stderr" >/dev/null
! grep -q 'pushBitmap' "$dir/stderr"

cat >"$dir/log.properties" <<PROPERTIES
log4cplus.logger.host=DEBUG, file
log4cplus.appender.file=log4cplus::FileAppender
log4cplus.appender.file.File=$dir/records.log
log4cplus.appender.file.layout=log4cplus::PatternLayout
log4cplus.appender.file.layout.ConversionPattern=%p %b:%L %m%n
PROPERTIES
run --log-config "$dir/log.properties" "$script" >/dev/null
# A Windows log file has CRLF line ends.
tr -d '\r' <"$dir/records.log" | grep -qx 'DEBUG LBitmap.h:416 pushBitmap : [0-9]*'

if run --log-level loud "$script" 2>"$dir/stderr"; then exit 1; fi
grep -q "unknown log level 'loud'" "$dir/stderr"
echo "log configuration ok"
