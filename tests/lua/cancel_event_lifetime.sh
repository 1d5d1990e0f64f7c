#!/bin/sh
# A host process's cancel event goes when the process ends: closed at exit, and
# removed by the next host process when the process was killed.
#   cancel_event_lifetime.sh SCRIPT COMMAND...   (COMMAND runs a Lua script)
set -eu
script=$1
shift
object() { echo "/dev/shm/quenta-event.$(id -u).VORNAX_CANCELED_EVENT_$1"; }

# Ends normally.
pid=$("$@" "$script")
test -n "$pid"
if test -e "$(object "$pid")"; then echo "event of $pid left after exit"; exit 1; fi

# Killed while it runs: the event stays until the next host process starts.
"$@" "$script" wait >/dev/null &
killed=$!
# A failure below must not leave the waiting host behind: it would hold the
# test's output open, and the suite would wait for it for ever.
trap 'kill -9 "$killed" 2>/dev/null || true' EXIT
tries=0
until test -e "$(object "$killed")"; do
  tries=$((tries + 1))
  if test $tries -gt 200; then echo "event of $killed never made"; exit 1; fi
  sleep 0.05
done
kill -9 "$killed"
wait "$killed" 2>/dev/null || true
# Host processes of other tests may be the ones that remove it; by the end of
# this one it must be gone.
"$@" "$script" >/dev/null
if test -e "$(object "$killed")"; then echo "event of killed $killed not removed"; exit 1; fi
