#!/usr/bin/env bash
# A user who may not open the instrument's port, and a port that another program holds: Update
# names the device and tells why (the group to join, or the process that holds it), in the search's
# message and in --list-ports.
#
# Needs root to create the user (removed again at the end); skipped otherwise.
set -euo pipefail
build="$1"
source="$2"
if [ "$(id -u)" -ne 0 ] || ! command -v useradd >/dev/null || ! command -v runuser >/dev/null; then
    echo "needs root, useradd and runuser: skipped"
    exit 77
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/port-permission.XXXXXX")"
user="fwport$$"
sim_pid=""
holder_pid=""
cleanup() {
    for pid in $sim_pid $holder_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    userdel "$user" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
useradd --no-create-home --home-dir "$work" --shell /usr/sbin/nologin "$user"

# The program and the bundle where the new user can read them (the build tree may be in /root).
mkdir -p "$work/program" "$work/bundle" "$work/ports"
cp "$build/update/Update" "$build/update/Update.Deu" "$build/update/Update.Eng" "$work/program/"
cp "$source/scripts/demo/Update.ini" "$source/scripts/demo/ProgDevice.ini" "$source/scripts/demo/METER.TXT" \
    "$work/bundle/"
chmod -R a+rwX "$work"

"$build/sim/instrument-sim" --port-dir "$work/ports" --com 1 --profile "$source/scripts/demo/instrument.json" \
    >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
    grep -q ready "$work/sim.out" 2>/dev/null && break
    sleep 0.1
done
grep -q ready "$work/sim.out" || fail "the simulator did not start"
device="$(readlink -f "$work/ports/com1")"
# The line looks like a USB adapter of a Debian system: root's, group dialout, mode 0660; the new
# user is not in that group.
chgrp dialout "$device"
chmod 0660 "$device"
group=dialout
runuser -u "$user" -- test -r "$device" && fail "$user can read $device; the test needs a closed port"

as_user() { runuser -u "$user" -- env COMPORT_DIR="$work/ports" LANG=C "$@"; }

echo "== --list-ports as $user"
as_user "$work/program/Update" --list-ports | tee "$work/list"
grep -q "COM1 -> $work/ports/com1 (not permitted: group $group)" "$work/list" || fail "--list-ports"

echo "== a search as $user"
status=0
as_user "$work/program/Update" --batch --dir "$work/bundle" --wait-dividend 20 >"$work/run" 2>&1 || status=$?
cat "$work/run"
[ "$status" -eq 2 ] || fail "exit code $status, expected 2 (no instrument)"
grep -q "COM1 ($device)" "$work/run" || fail "the message does not name the device"
grep -q "\"$group\"" "$work/run" || fail "the message does not name the group"
grep -q "usermod -aG $group $user" "$work/run" || fail "the message does not say how to join the group"

echo "== a port held by another program"
# The holder locks the device and then becomes "sleep" (same process, so the lock stays its own).
(exec 9<>"$device" && flock 9 && exec sleep 60) >/dev/null 2>&1 &
holder_pid=$!
for _ in $(seq 1 50); do
    grep -q "FLOCK.* $holder_pid " /proc/locks && break
    sleep 0.1
done
COMPORT_DIR="$work/ports" LANG=C "$work/program/Update" --list-ports | tee "$work/list-busy"
grep -q "COM1 -> $work/ports/com1 (busy: process $holder_pid (sleep))" "$work/list-busy" || fail "busy port"
COMPORT_DIR="$work/ports" LANG=de_DE.UTF-8 "$work/program/Update" --list-ports | tee "$work/list-busy-de"
grep -q "COM1 -> $work/ports/com1 (belegt: Prozess $holder_pid (sleep))" "$work/list-busy-de" || fail "busy port, German"
echo "port permission test passed"
