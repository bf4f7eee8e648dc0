#!/usr/bin/env bash
# The demo after the build: a simulated instrument with the old MSP430 ROM loader on a
# pseudo-terminal, a firmware bundle with a newer TI-TXT firmware, and Update programming it (in its
# window when a display is available, otherwise unattended on the console). It ends by comparing
# the simulator's flash with the firmware file and fails when they differ.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
# DEMO_UPDATE and DEMO_SIM run other builds of the two programs (the package test runs the
# installed ones); DEMO_UPDATE_ARGS adds options to Update.
update="${DEMO_UPDATE:-$build/update/Update}"
sim="${DEMO_SIM:-$build/sim/instrument-sim}"
read -r -a update_args <<<"${DEMO_UPDATE_ARGS:-}"
for program in "$update" "$sim"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program is missing; build the suite first (scripts/build.sh)" >&2
        exit 1
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/update-demo.XXXXXX")"
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/ports" "$work/bundle"
cp "$root/scripts/demo/Update.ini" "$root/scripts/demo/ProgDevice.ini" "$root/scripts/demo/METER.TXT" \
    "$work/bundle/"

echo "Starting the simulated instrument (firmware 1.10) on COM1 ..."
"$sim" --port-dir "$work/ports" --com 1 --profile "$root/scripts/demo/instrument.json" \
    --transcript "$work/transcript.txt" --flash-dump "$work/flash.txt" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
    grep -q ready "$work/sim.out" 2>/dev/null && break
    sleep 0.1
done
if ! grep -q ready "$work/sim.out"; then
    echo "demo: the simulator did not start:" >&2
    cat "$work/sim.out" >&2
    exit 1
fi

export COMPORT_DIR="$work/ports"
status=0
if [ -n "${DISPLAY:-}" ]; then
    echo "Update opens its window: press OK to update the instrument, then close the window."
    "$update" --dir "$work/bundle" "${update_args[@]}" || status=$?
else
    echo "No display: Update runs unattended (--batch) ..."
    "$update" --batch --dir "$work/bundle" "${update_args[@]}" || status=$?
fi
echo "Update ended with exit code $status."

# The simulator writes its flash dump when it ends.
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""

# Every address of the firmware file must hold the file's byte in the flash; addresses missing
# from the dump hold 0xFF.
differences="$(awk '
    function hex(text,  i, value) {
        value = 0
        text = toupper(text)
        for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789ABCDEF", substr(text, i, 1)) - 1
        return value
    }
    function load(line,  n, i, tokens) {
        n = split(line, tokens, /[ \t\r]+/)
        for (i = 1; i <= n; i++) {
            if (tokens[i] == "") continue
            if (tokens[i] == "q") { done = 1; return }
            if (substr(tokens[i], 1, 1) == "@") { address = hex(substr(tokens[i], 2)); continue }
            bytes[FILENAME, address] = toupper(tokens[i]); addresses[FILENAME, address] = address; address++
        }
    }
    FNR == 1 { done = 0 }
    !done { load($0) }
    END {
        count = 0
        for (key in addresses) {
            split(key, part, SUBSEP)
            if (part[1] != image) continue
            a = addresses[key]
            flash_byte = ((flash, a) in bytes) ? bytes[flash, a] : "FF"
            if (flash_byte != bytes[key]) count++
        }
        print count
    }' image="$work/bundle/METER.TXT" flash="$work/flash.txt" "$work/bundle/METER.TXT" "$work/flash.txt")"

if [ "$status" -eq 0 ] && [ "$differences" -eq 0 ]; then
    echo "Demo passed: the simulator's flash matches the firmware file METER.TXT at every address."
    exit 0
fi
echo "Demo failed: $differences byte(s) of METER.TXT differ in the simulator's flash (exit code $status)."
exit 1
