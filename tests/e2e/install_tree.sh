#!/usr/bin/env bash
# make install into a staging directory (DESTDIR): every file the package promises is there,
# the shared library has its SONAME and exports exactly the header's calls, the man pages and
# the desktop entry are well formed, and the examples build against the staged tree alone
# (pkg-config and the CMake package) and run: the WAV renderer gives the tool's samples bit
# for bit, the SDL player is heard on a null sound sink.
# Usage: install_tree.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

for tool in cc pkg-config readelf nm groff desktop-file-validate pulseaudio pactl parec python3; do
    command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

. "$(dirname "$0")/lib/processes.bash"
e2e_scratch install
fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do [[ -s $log ]] && { echo "--- $log"; tail -20 "$log"; }; done
    exit 1
}

stage=$work/stage
DESTDIR=$stage cmake --install "$build" > "$work/install.log" 2>&1 || fail "cmake --install failed"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
libexecdir=$(sed -n 's/^CMAKE_INSTALL_LIBEXECDIR:PATH=//p' "$build/CMakeCache.txt")
root=$stage$prefix
version=$(sed -n 's/^#define CANTO_VERSION_STRING "\(.*\)"/\1/p' "$source/include/canto/canto.h")

# What the package promises.
expected=(
    bin/canto bin/canto-tool "$libexecdir/canto/canto-play"
    "$libdir/libcanto.so.$version" "$libdir/libcanto.so.0" "$libdir/libcanto.so" "$libdir/libcanto.a"
    include/canto/canto.h "$libdir/pkgconfig/canto.pc"
    "$libdir/cmake/canto/cantoConfig.cmake" "$libdir/cmake/canto/cantoConfigVersion.cmake"
    share/man/man6/canto.6 share/man/man1/canto-tool.1
    share/applications/canto.desktop
    share/icons/hicolor/32x32/apps/canto.png share/icons/hicolor/256x256/apps/canto.png
    share/doc/canto/README.md share/doc/canto/bank-format.md
    share/doc/canto/examples/play_sdl.c share/doc/canto/examples/render_wav.c
)
for file in "${expected[@]}"; do
    [[ -e $root/$file ]] || fail "not installed: $prefix/$file"
done
[[ -x $root/bin/canto && -x $root/bin/canto-tool ]] || fail "the programs are not executable"
# canto-tool play hands over to the installed player program, which reports the missing file.
played=$("$root/bin/canto-tool" play "$work/missing.img" 2>&1) && fail "play of a missing file succeeded"
[[ $played == *"missing.img: cannot open"* ]] || fail "canto-tool play did not reach canto-play: $played"
echo "installed: ${#expected[@]} files and links under DESTDIR$prefix"

# The shared library: its SONAME, and exactly the calls the header declares.
readelf -d "$root/$libdir/libcanto.so.$version" | grep -q 'SONAME.*\[libcanto\.so\.0\]' || fail "SONAME is not libcanto.so.0"
nm -D --defined-only "$root/$libdir/libcanto.so.$version" | awk '$2 ~ /^[TDBR]$/ {print $3}' | sed 's/@.*//' |
    sort > "$work/exported.txt"
grep -o 'CANTO_API [^(]*(' "$source/include/canto/canto.h" | grep -o 'canto_[a-z0-9_]*($' | tr -d '(' |
    sort > "$work/declared.txt"
diff "$work/declared.txt" "$work/exported.txt" > "$work/symbols.log" || fail "exports differ from the header's calls"
echo "libcanto.so.$version: $(wc -l < "$work/exported.txt") exported symbols, $(stat -c %s "$root/$libdir/libcanto.so.$version") bytes; libcanto.a $(stat -c %s "$root/$libdir/libcanto.a") bytes"

# The man pages format without warnings and carry the tool's subcommands.
for page in share/man/man6/canto.6 share/man/man1/canto-tool.1; do
    groff -man -Tutf8 -ww -z "$root/$page" 2> "$work/groff.log" || fail "groff failed on $page"
    [[ -s $work/groff.log ]] && fail "groff warns about $page"
done
for command in info trace import export-bank render; do
    grep -q "^\.SS $command" "$root/share/man/man1/canto-tool.1" || fail "canto-tool(1) lacks $command"
done
desktop-file-validate "$root/share/applications/canto.desktop" > "$work/desktop.log" 2>&1 ||
    fail "the desktop entry does not validate"
python3 - "$root/share/icons/hicolor" << 'PY' || fail "icons"
import struct, sys
for size in (32, 256):
    data = open(f"{sys.argv[1]}/{size}x{size}/apps/canto.png", "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    assert struct.unpack(">II", data[16:24]) == (size, size), f"{size}x{size} icon has another size"
PY

# The examples against the staged tree: pkg-config (relocated to where its file lies) ...
export PKG_CONFIG_PATH=$root/$libdir/pkgconfig
canto_flags=$(pkg-config --define-prefix --cflags --libs canto) || fail "pkg-config does not find canto"
[[ $canto_flags == *"-I$root/include"* ]] || fail "pkg-config points outside the staged tree: $canto_flags"
cc -std=c11 -Wall -Wextra -Werror -o "$work/render_wav" "$source/examples/render_wav.c" $canto_flags \
    > "$work/cc.log" 2>&1 || fail "render_wav does not build with pkg-config"
cc -std=c11 -Wall -Wextra -Werror -o "$work/play_sdl" "$source/examples/play_sdl.c" $canto_flags \
    $(pkg-config --cflags --libs sdl2) > "$work/cc.log" 2>&1 || fail "play_sdl does not build with pkg-config"
# ... and the CMake package, shared and static.
cmake -S "$source/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$root" -DCMAKE_BUILD_TYPE=Release \
    > "$work/examples-configure.log" 2>&1 || fail "find_package(canto) failed"
cmake --build "$work/examples" -j 4 > "$work/examples-build.log" 2>&1 || fail "the examples do not build with CMake"
readelf -d "$work/examples/render_wav_static" | grep -q 'libcanto' && fail "render_wav_static needs libcanto.so"

export LD_LIBRARY_PATH=$root/$libdir
LD_LIBRARY_PATH=$root/$libdir ldd "$work/render_wav" | grep -q "$root/$libdir/libcanto.so.0" ||
    fail "render_wav does not load the staged libcanto.so.0"

# The API's render is the tool's, sample for sample, to the last frame.
"$root/bin/canto-tool" render "$source/data/song.img" --format s16 --seed 1 -o "$work/tool.wav" \
    > "$work/tool.log" 2>&1 || fail "canto-tool render failed"
"$work/render_wav" "$source/data/song.img" "$work/api.wav" 1 > "$work/api.log" 2>&1 || fail "render_wav failed"
"$work/examples/render_wav_static" "$source/data/song.img" "$work/api_static.wav" 1 > "$work/api_static.log" 2>&1 ||
    fail "render_wav_static failed"
python3 - "$work/tool.wav" "$work/api.wav" "$work/api_static.wav" << 'PY' || fail "the renders differ"
import hashlib, struct, sys

def samples(path):
    data, at = open(path, "rb").read(), 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise SystemExit(f"{path}: no data chunk")

tool, shared, static = (samples(p) for p in sys.argv[1:])
print(f"render through the API: {len(shared) // 4} frames, sha256 {hashlib.sha256(shared).hexdigest()}")
assert shared == tool, "render_wav differs from canto-tool render"
assert static == tool, "render_wav_static differs from canto-tool render"
PY

# The SDL player, heard on a null sink of a sound server of our own.
source "$source/tests/e2e/lib/private_pulse.bash"
startPulse
startRecording "$work/recording.raw"
timeout 30 "$work/play_sdl" "$source/data/song.img" 5 > "$work/play.log" 2>&1 ||
    fail "play_sdl failed"
sleep 0.2
stopRecording
"$root/bin/canto-tool" render "$source/data/song.img" --seconds 8 -o "$work/reference.wav" > /dev/null 2>&1
result=$(python3 "$source/tests/e2e/lib/audio_check.py" correlate "$work/recording.raw" "$work/reference.wav" 3) ||
    fail "no correlation: $result"
echo "play_sdl on the null sink: $result"
python3 -c "import re, sys; r = float(re.search(r'correlation=([0-9.-]+)', sys.argv[1]).group(1)); sys.exit(r < 0.95)" \
    "$result" || fail "play_sdl's sound is not the song's"
echo "install tree: all checks passed"
