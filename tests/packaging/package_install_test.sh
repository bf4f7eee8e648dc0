#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and runs the installed programs from
# there: --version and --help of every command, the desktop entries, the man pages (rendered
# without warnings, and naming the same options as --help), and one update of a simulated
# instrument with the installed instrument-update and instrument-sim.
set -euo pipefail
build="$1"
source="$2"
cpack="$3"

work="$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== cpack"
(cd "$build" && "$cpack" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/package/*.deb)"
[ -f "$deb" ] || fail "no package in $work/package"

echo "== dpkg-deb --info"
dpkg-deb --info "$deb" | tee "$work/info"
depends="$(sed -n 's/^ Depends: //p' "$work/info")"
# Found by dpkg-shlibdeps from the binaries, not typed by hand: the C and C++ run-time libraries
# at least, and Qt when the windows are built.
for library in libc6 libstdc++6; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
if grep -q '^WITH_QT:BOOL=ON' "$build/CMakeCache.txt"; then
    [[ "$depends" == *libqt6widgets6* ]] || fail "Depends lacks Qt: $depends"
fi

echo "== dpkg -x"
root="$work/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin"
private="$root/usr/lib/instrument-update"
for f in "$private/Update" "$private/Update.Deu" "$private/Update.Eng" "$bin/instrument-update" \
    "$bin/instrument-sim"; do
    [ -e "$f" ] || fail "missing in the package: ${f#"$root"}"
done
[ "$(readlink "$bin/instrument-update")" = "../lib/instrument-update/Update" ] || fail "instrument-update link"

echo "== --version and --help"
commands=()
for command in "$bin"/*; do commands+=("$(basename "$command")"); done
for command in "${commands[@]}"; do
    "$bin/$command" --help >"$work/$command.help" 2>&1 || fail "$command --help"
    [ -s "$work/$command.help" ] || fail "$command --help printed nothing"
done
"$bin/instrument-update" --version | grep -q '^Update [0-9]' || fail "instrument-update --version"

echo "== man pages"
man_dir="$root/usr/share/man/man1"
long_options() { grep -o -E -- '--[a-z][a-z0-9-]*' | sort -u; }
for command in "${commands[@]}"; do
    page="$man_dir/$command.1"
    [ -f "$page" ] || fail "no man page for $command"
    MANROFFOPT=-ww MANWIDTH=100 man --warnings -l "$page" >"$work/$command.txt" 2>"$work/$command.warnings" ||
        fail "man -l $command"
    [ ! -s "$work/$command.warnings" ] || { cat "$work/$command.warnings"; fail "man page of $command warns"; }
    # The options of --help (the names at the start of its option lines) and of the man page agree.
    grep -E '^ {1,4}--' "$work/$command.help" | long_options >"$work/$command.help-options"
    grep -E '^ {7}--' "$work/$command.txt" | long_options >"$work/$command.man-options"
    diff -u "$work/$command.help-options" "$work/$command.man-options" ||
        fail "--help and the man page of $command name different options"
done

echo "== desktop entries"
shopt -s nullglob
entries=("$root"/usr/share/applications/*.desktop)
if grep -q '^WITH_QT:BOOL=ON' "$build/CMakeCache.txt"; then
    [ ${#entries[@]} -gt 0 ] || fail "no desktop entries"
fi
for entry in "${entries[@]}"; do
    desktop-file-validate "$entry" || fail "desktop-file-validate $(basename "$entry")"
    icon="$(sed -n 's/^Icon=//p' "$entry")"
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "icon $icon"
    exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
    [ -e "$bin/$exec_name" ] || fail "Exec $exec_name of $(basename "$entry")"
done

echo "== an update with the installed programs"
DEMO_UPDATE="$bin/instrument-update" DEMO_SIM="$bin/instrument-sim" DEMO_UPDATE_ARGS="--wait-dividend 10" DISPLAY= \
    bash "$source/scripts/demo-run.sh" | tee "$work/demo.log"
grep -q "Demo passed" "$work/demo.log" || fail "the installed programs did not update the instrument"
echo "package test passed"
