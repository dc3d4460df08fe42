#!/usr/bin/env bash
# The static library for 32-bit Windows: a demo with its own entry point and no C runtime
# links it, imports nothing but kernel32, renders under Wine the same bits as the Linux tool
# (FNV-1a hash of a fixed-seed render) and gets a damaged image refused with its offset.
# usage: windows_library.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
. "$source/tests/e2e/lib/windows_build.bash"

win32_require cmake flock i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump wine wineserver python3
tool=$build/tools/canto-tool
[[ -x "$tool" ]] || { echo "missing $tool: build the Linux tree first" >&2; exit 1; }
work=$build/win32/e2e-library
rm -rf "$work"
mkdir -p "$work"
trap '[[ -n "${WINEPREFIX:-}" ]] && wineserver -k 2> /dev/null || true' EXIT

win32_build "$build" "$source"
wine_prefix "$build/win32/wineprefix-library"
demo=$build/win32/canto_demo.exe

imports=$(i686-w64-mingw32-objdump -p "$demo" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
echo "canto_demo.exe imports: $imports"
[[ $imports == "KERNEL32.DLL " ]] || { echo "FAIL: the demo imports more than kernel32" >&2; exit 1; }
echo "libcanto.a (Windows): $(stat -c %s "$build/win32/libcanto.a") bytes, canto_demo.exe: $(stat -c %s "$demo") bytes"

seconds=20
seed=12345
if ! output=$(timeout 300 wine "$demo" "$seconds" "$seed" 2> "$work/demo.log" | tr -d '\r'); then
    echo "FAIL: canto_demo.exe failed: $output $(cat "$work/demo.log")" >&2
    exit 1
fi
windows_hash=$(sed -n 1p <<< "$output")
refusal=$(sed -n 2p <<< "$output")
"$tool" render --format f32 --seconds "$seconds" --seed "$seed" -o "$work/linux.wav" 2> "$work/render.log"
linux_hash=$(python3 "$source/tests/e2e/lib/audio_check.py" hash "$work/linux.wav" | cut -d' ' -f1)
echo "render hash (${seconds} s, seed $seed): linux $linux_hash, windows library $windows_hash"
[[ "$linux_hash" == "$windows_hash" ]] || { echo "FAIL: the Windows library renders other bits" >&2; exit 1; }
echo "damaged image: $refusal"
[[ $refusal == "byte 4: "*"runs past the end of the image (size 7)" ]] ||
    { echo "FAIL: the damaged image is not refused with its offset" >&2; exit 1; }
