#!/usr/bin/env bash
# canto.exe under Wine, on a virtual display with a null sound sink: the box appears with the
# title as its caption, the sink carries the piece (compared with the Linux offline render),
# and dismissing the box ends the process with exit status 0.
# usage: windows_wine.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
. "$source/tests/e2e/lib/windows_build.bash"

win32_require cmake flock iconv i686-w64-mingw32-g++-posix i686-w64-mingw32-windres i686-w64-mingw32-objdump wine wineserver \
    Xvfb xdotool pulseaudio pactl parec python3
tool=$build/tools/canto-tool
[[ -x "$tool" ]] || { echo "missing $tool: build the Linux tree first" >&2; exit 1; }

seconds=8    # of the piece recorded and compared
work=$build/win32/e2e-box
rm -rf "$work"
mkdir -p "$work/pulse"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    [[ -n "${WINEPREFIX:-}" ]] && wineserver -k 2> /dev/null || true
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
}
trap cleanup EXIT

win32_build "$build" "$source"
exe=$build/win32/canto.exe

# The program carries no language runtime: only Windows' own DLLs are imported, and no
# object linked into it has static constructors or thread-local data that would need one.
imports=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort | xargs)
objects=("$build"/win32/libcanto_{engine,output,data}.a $(find "$build/win32/CMakeFiles/canto.dir" -name '*.obj'))
initialisers=$(i686-w64-mingw32-objdump -h "${objects[@]}" | grep -cE ' \.(ctors|init_array|CRT|tls)' || true)
echo "canto.exe: $(stat -c %s "$exe") bytes, song image $(stat -c %s "$source/data/song.img") bytes; imports: $imports"
# One icon group (resource type 14) numbered 128, over one icon image (type 3) of 744 bytes:
# a 32 x 32 bitmap of 4 bits per pixel with its palette and mask.
resources=$(i686-w64-mingw32-objdump -p "$exe" | sed -n '/The .rsrc Resource Directory/,$p')
icon_group=$(grep -A2 'Entry: ID: 0x00000e' <<< "$resources" | grep -c 'Entry: ID: 0x000080' || true)
icon_image=$(grep -A6 'Entry: ID: 0x000003' <<< "$resources" | grep -c 'Size: 0x0002e8' || true)
# The caption as the display shows it (UTF-8), and as a pattern for the window search.
title=$(iconv -f WINDOWS-1252 -t UTF-8 "$source/data/title.txt")
pattern=$(printf '%s' "$title" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
"$tool" render --seconds "$seconds" -o "$work/reference.wav" 2> "$work/render.log"

# A virtual display and a private sound server whose only sink is a null sink at 44,100 Hz.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
export XDG_RUNTIME_DIR=$work/pulse HOME=$work/pulse
unset PULSE_SERVER
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-module-loading=no \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=canto_sink rate=44100 channels=2" \
    --log-target=file:"$work/pulse.log" > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink canto_sink

wine_prefix "$build/win32/wineprefix-box"

parec -d canto_sink.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 \
    > "$work/recording.raw" 2> "$work/parec.log" &
pids+=($!)
for _ in $(seq 100); do [[ -n $(pactl list short source-outputs) ]] && break; sleep 0.05; done
started=$(date +%s.%N)
wine "$exe" > "$work/wine.log" 2>&1 &
canto=$!
window=$(timeout 90 xdotool search --sync --name "^${pattern}\$" | head -n 1) || true
if [[ -z "$window" ]]; then
    echo "FAIL: no window with the caption '$title' appeared" >&2
    cat "$work/wine.log" >&2
    exit 1
fi
caption=$(xdotool getwindowname "$window")
# The ring's zeros come first (about 0.37 s), then the piece: leave room for both.
sleep "$(python3 -c "print($seconds + 2)")"

xdotool windowfocus --sync "$window" key Return
dismissed=$(date +%s.%N)
for _ in $(seq 200); do kill -0 "$canto" 2> /dev/null || break; sleep 0.05; done
ended=$(date +%s.%N)
kill -0 "$canto" 2> /dev/null && { echo "FAIL: canto.exe still running 10 s after dismissal" >&2; exit 1; }
status=0
wait "$canto" || status=$?
kill "${pids[-1]}" 2> /dev/null || true

check=$(python3 "$source/tests/e2e/lib/audio_check.py" correlate "$work/recording.raw" "$work/reference.wav" "$seconds")
exit_delay=$(python3 -c "print(f'{$ended - $dismissed:.2f}')")
echo "caption: '$caption'"
echo "exit status: $status, $exit_delay s after dismissal; box shown $(python3 -c "print(f'{$dismissed - $started:.1f}')") s"
echo "recording: $check"

failed=0
[[ "$imports" == "dsound.dll kernel32.dll user32.dll" ]] || { echo "FAIL: canto.exe imports $imports" >&2; failed=1; }
# The whole program, song included, fits in 56 KiB (the vector kernels of the render take
# about 6 KiB of it).
[[ $(stat -c %s "$exe") -le 57344 ]] || { echo "FAIL: canto.exe is larger than 57,344 bytes" >&2; failed=1; }
[[ "$icon_group" -eq 1 && "$icon_image" -eq 1 ]] || { echo "FAIL: no 32 x 32, 16-colour icon in group 128" >&2; failed=1; }
[[ "$initialisers" -eq 0 ]] || { echo "FAIL: static initialisers linked into canto.exe" >&2; failed=1; }
[[ "$caption" == "$title" ]] || { echo "FAIL: caption '$caption', expected '$title'" >&2; failed=1; }
[[ $status -eq 0 ]] || { echo "FAIL: exit status $status" >&2; failed=1; }
# Close takes at most about a second; Wine itself needs about two to end any boxed program.
python3 -c "import sys; sys.exit(0 if $exit_delay <= 5 else 1)" ||
    { echo "FAIL: the process ended $exit_delay s after dismissal" >&2; failed=1; }
correlation=$(sed -n 's/.*correlation=\([-0-9.]*\).*/\1/p' <<< "$check")
compared=$(sed -n 's/.*compared=\([0-9.]*\)s.*/\1/p' <<< "$check")
python3 -c "import sys; sys.exit(0 if float('${correlation:-0}') >= 0.9 and float('${compared:-0}') >= $seconds / 2 else 1)" ||
    { echo "FAIL: the recording does not carry the piece (correlation ${correlation:-none} over ${compared:-0} s)" >&2; failed=1; }
exit $failed
