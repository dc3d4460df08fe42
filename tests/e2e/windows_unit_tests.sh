#!/usr/bin/env bash
# The engine's unit tests built for 32-bit Windows pass under Wine, and a fixed-seed render of
# the song hashes the same on Windows as on Linux (same numbers on both systems).
# usage: windows_unit_tests.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
. "$source/tests/e2e/lib/windows_build.bash"

win32_require cmake flock i686-w64-mingw32-g++-posix i686-w64-mingw32-windres wine wineserver python3
tool=$build/tools/canto-tool
[[ -x "$tool" ]] || { echo "missing $tool: build the Linux tree first" >&2; exit 1; }

seconds=20   # of the song rendered for the hash
seed=12345
work=$build/win32/e2e-unit
rm -rf "$work"
mkdir -p "$work"
trap '[[ -n "${WINEPREFIX:-}" ]] && wineserver -k 2> /dev/null || true' EXIT

win32_build "$build" "$source"
wine_prefix "$build/win32/wineprefix-unit"

# Cases whose oracle, not the code under test, is wrong on this runtime. DetmathAccuracy
# measures our sin and cos against the C library's long double sin and cos; the Windows
# runtime reduces large arguments with the processor's 64-bit pi, which is itself tens of
# units off (the engine's own functions give the same bits on both systems: see the hash).
declare -A excluded=([dsp_test]="-Dsp.DetmathAccuracy")

passed=0
failed=0
while read -r name; do
    [[ -n "$name" ]] || continue
    exe=$build/win32/tests/$name.exe
    filter=()
    [[ -n "${excluded[$name]:-}" ]] && filter=("--gtest_filter=${excluded[$name]}")
    if (cd "$build/win32/tests" && timeout 300 wine "$exe" "${filter[@]}") > "$work/$name.log" 2>&1 &&
        grep -q '^\[  PASSED  \]' "$work/$name.log" && ! grep -q '^\[  FAILED  \]' "$work/$name.log"; then
        echo "windows $name: $(grep '^\[  PASSED  \]' "$work/$name.log")"
        passed=$((passed + 1))
    else
        echo "FAIL: windows $name" >&2
        tail -n 40 "$work/$name.log" >&2
        failed=$((failed + 1))
    fi
done < "$build/win32/unit_tests.txt"

"$tool" render --format f32 --seconds "$seconds" --seed "$seed" -o "$work/linux.wav" 2> "$work/render.log"
linux_hash=$(python3 "$source/tests/e2e/lib/audio_check.py" hash "$work/linux.wav")
windows_hash=$(wine "$build/win32/render_hash.exe" "$seconds" "$seed" | tr -d '\r')
echo "render hash (${seconds} s, seed $seed): linux $linux_hash, windows $windows_hash"
if [[ "$linux_hash" == "$windows_hash" ]]; then
    passed=$((passed + 1))
else
    echo "FAIL: the Windows render differs from the Linux render" >&2
    failed=$((failed + 1))
fi
echo "windows unit tests: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
