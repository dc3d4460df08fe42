#!/usr/bin/env bash
# canto on a virtual display with a null sound sink: the box is found by its caption and
# dismissed with Return, the program must exit 0 soon after, and the sink's recording must
# hold the ring's zeros and then what the render callback produced. On a display without the
# X core fonts the box cannot be drawn: canto says so in one line and uses the terminal.
# Usage: canto_box.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
canto=$build/app/canto

for tool in Xvfb xdotool xwininfo xlsfonts xdpyinfo pulseaudio pactl parec python3; do
    command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[[ -x $canto ]] || { echo "FAIL: $canto not built"; exit 1; }

. "$(dirname "$0")/lib/processes.bash"
e2e_scratch box
fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do [[ -s $log ]] && { echo "--- $log"; tail -20 "$log"; }; done
    exit 1
}
now() { date +%s.%N; }

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -noreset -screen 0 800x600x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$work/display")
# SDL's X box draws with the core fonts at 12 points; a server without them shows no box.
boxFont='-*-*-medium-r-normal--*-120-*-*-*-*-*-*'
[[ -n $(xlsfonts -fn "$boxFont" 2> /dev/null) ]] ||
    fail "the X server has no core font $boxFont for the message box (the package xfonts-base)"

# A sound server of our own with one null sink in the ring's format, reached by its socket.
export HOME=$work XDG_RUNTIME_DIR=$work PULSE_RUNTIME_PATH=$work PULSE_STATE_PATH=$work
export PULSE_SERVER=unix:$work/native
cat > "$work/server.pa" << PA
load-module module-native-protocol-unix socket=$work/native auth-anonymous=1
load-module module-null-sink sink_name=canto_sink rate=44100 format=s16le channels=2
set-default-sink canto_sink
PA
pulseaudio -n -F "$work/server.pa" --exit-idle-time=-1 --system=false --daemonize=no \
    --use-pid-file=no --disallow-exit > "$work/pulseaudio.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do pactl info > /dev/null 2>&1 && break; sleep 0.05; done
pactl info > /dev/null 2>&1 || fail "pulseaudio did not start"

parec --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 -d canto_sink.monitor \
    > "$work/recording.raw" 2> "$work/parec.log" &
started+=($!)
for _ in $(seq 100); do [[ -n $(pactl list short source-outputs) ]] && break; sleep 0.05; done
[[ -n $(pactl list short source-outputs) ]] || fail "parec did not connect"

caption=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().decode("cp1252"))' "$source/data/title.txt")
SDL_AUDIODRIVER=pulseaudio "$canto" < /dev/null > "$work/canto.log" 2>&1 &
cantoPid=$!
started+=($cantoPid)

# By its caption; xwininfo too, since some xdotool builds miss names stored as UTF-8.
findBox() {
    xdotool search --name "$caption" 2> /dev/null | head -1
    xwininfo -root -tree 2> /dev/null | grep -F "\"$caption\"" | awk '{print $1; exit}'
}
window=""
for _ in $(seq 300); do   # a loaded machine may take a while
    window=$(findBox | head -1)
    [[ -n $window ]] && break
    sleep 0.1
done
if [[ -z $window ]]; then
    reason=$(grep -m1 "^no message box: " "$work/canto.log")
    [[ -n $reason ]] && fail "canto could not show its box: $reason"
    kill -0 "$cantoPid" 2> /dev/null || fail "canto ended without a window: $(head -3 "$work/canto.log")"
    for task in /proc/$cantoPid/task/*; do echo "canto thread $(cat $task/comm): $(cat $task/wchan)"; done
    xwininfo -root -tree | head -20
    fail "no window named '$caption'"
fi
for _ in $(seq 100); do [[ -n $(pactl list short sink-inputs) ]] && break; sleep 0.05; done
[[ -n $(pactl list short sink-inputs) ]] || fail "canto opened no sound stream"
pactl list sink-inputs | grep -q 's16le 2ch 44100Hz' ||
    fail "the stream is not 44,100 Hz stereo s16: $(pactl list sink-inputs | grep Sample)"

sleep 4   # past the first ring, and past the second or so a new sink may take to start
xdotool windowfocus --sync "$window" key Return
dismissed=$(now)
for _ in $(seq 40); do kill -0 "$cantoPid" 2> /dev/null || break; sleep 0.05; done
kill -0 "$cantoPid" 2> /dev/null && fail "canto still running 2 s after the box was dismissed"
wait "$cantoPid"
status=$?
took=$(python3 -c "print(f'{$(now) - $dismissed:.2f}')")
[[ $status -eq 0 ]] || fail "canto exited with $status"
echo "canto ended ${took} s after the box was dismissed"
sleep 1
kill "${started[2]}" 2> /dev/null   # parec

# The recording against an offline render, when the toolkit has one.
reference=""
if "$build/tools/canto-tool" render --help > /dev/null 2>&1; then
    "$build/tools/canto-tool" render "$source/data/song.img" -o "$work/render.wav" --seconds 6 \
        > "$work/render.log" 2>&1 || fail "canto-tool render failed"
    reference=$work/render.wav
fi

python3 - "$work/recording.raw" "$reference" << 'PY' || fail "recording check"
import math, struct, sys

recording_path, reference = sys.argv[1], sys.argv[2]
rate, ring_frames = 44100, 16384

def frames_of(data):
    count = len(data) // 4
    values = struct.unpack("<%dh" % (2 * count), data[:4 * count])
    return list(zip(values[0::2], values[1::2]))

def first_sound(frames):
    return next((i for i, f in enumerate(frames) if f != (0, 0)), None)

def read_wav(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            samples = body
        at += 8 + size + (size & 1)
    tag, channels, wav_rate, _, _, bits = fmt
    assert channels == 2 and wav_rate == rate, "render is not 44,100 Hz stereo"
    if tag == 1 and bits == 16:
        return frames_of(samples)
    if tag == 3 and bits == 32:   # float: the output's own conversion
        values = struct.unpack("<%df" % (len(samples) // 4), samples)
        def convert(x):
            x = x * 32768.0
            if x != x: return -32600
            return max(-32600, min(32600, round(x)))
        converted = [convert(v) for v in values]
        return list(zip(converted[0::2], converted[1::2]))
    raise AssertionError("render format %d/%d bits not understood" % (tag, bits))

def envelope(frames, start, count, window=2205):
    levels = []
    for w in range(start, start + count - window + 1, window):
        power = sum(l * l + r * r for l, r in frames[w:w + window]) / (2 * window)
        levels.append(10 * math.log10(power + 1e-3))
    return levels

recording = frames_of(open(recording_path, "rb").read())
print("recorded %.2f s" % (len(recording) / rate))
assert len(recording) > rate, "recording too short"
sound = first_sound(recording)
# The recording starts before canto does; then come the ring's zeros, a whole ring of them.
if sound is not None:
    print("first sound at frame %d" % sound)
    # (a sink that is just starting may drop a few of the first frames it is given)
    assert sound >= ring_frames - rate // 10, "sound came before the ring's zeros had played"

render = read_wav(reference) if reference else None
render_sound = first_sound(render) if render else None
if render_sound is None:
    print("no rendered sound to compare with" if render is None else "the render is silent")
    assert sound is None, "the live output sounded where the render is silent"
    sys.exit(0)
assert sound is not None, "the render sounds but the recording is silent"
# Up to the stop: the last sound in the recording.
last = max(i for i in range(sound, len(recording)) if recording[i] != (0, 0))
count = min(last - sound, len(render) - render_sound)
assert count >= rate, "less than a second of sound recorded"
exact = sum(1 for i in range(count) if recording[sound + i] == render[render_sound + i])
print("%d of %d frames identical to the render" % (exact, count))
live, offline = envelope(recording, sound, count), envelope(render, render_sound, count)
worst = max(abs(a - b) for a, b in zip(live, offline) if max(a, b) > 20)
print("largest level difference %.2f dB per 50 ms" % worst)
assert worst < 1.5, "the recording does not follow the render"
PY
# A signal while the box is up ends the piece just as well, and takes the box with it.
xdpyinfo > /dev/null 2>&1 || fail "the display no longer accepts connections"
SDL_AUDIODRIVER=pulseaudio "$canto" < /dev/null > "$work/canto2.log" 2>&1 &
cantoPid=$!
started+=($cantoPid)
window=""
for _ in $(seq 100); do
    window=$(findBox | head -1)
    [[ -n $window ]] && break
    sleep 0.1
done
[[ -n $window ]] || fail "no window named '$caption' on the second run"
kill -TERM "$cantoPid"
for _ in $(seq 20); do kill -0 "$cantoPid" 2> /dev/null || break; sleep 0.05; done
kill -0 "$cantoPid" 2> /dev/null && fail "canto still running 1 s after SIGTERM"
wait "$cantoPid"
status=$?
[[ $status -eq 0 ]] || fail "canto exited with $status after SIGTERM"
sleep 0.2
[[ -z $(findBox) ]] || fail "the box stayed on screen after SIGTERM"

# A display whose server has only its built-in fonts: one line with SDL's reason, then the
# terminal mode, which ends at once on its empty input.
Xvfb -displayfd 3 -noreset -screen 0 640x480x24 -nolisten tcp -fp built-ins 3> "$work/display2" > "$work/xvfb2.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do [[ -s $work/display2 ]] && break; sleep 0.05; done
[[ -s $work/display2 ]] || fail "the second Xvfb did not start"
DISPLAY=:$(head -1 "$work/display2") SDL_AUDIODRIVER=dummy timeout 10 "$canto" < /dev/null \
    > "$work/canto3.out" 2> "$work/canto3.err"
status=$?
[[ $status -eq 0 ]] || fail "canto without fonts exited with $status"
[[ $(wc -l < "$work/canto3.err") -eq 1 ]] && grep -qiE "^no message box: .*font.*; showing the piece on the terminal$" "$work/canto3.err" ||
    fail "without fonts canto said: $(cat "$work/canto3.err")"
echo "without fonts: $(cat "$work/canto3.err")"
echo "ok"
