#!/usr/bin/env bash
# canto-tool play into a null sink of a private sound server, recorded with parec: what it
# plays from --start is the render from there bit for bit; a seek typed on a pseudo-terminal
# lands exactly where render --start puts the song; a bank saved while a MIDI song plays is
# heard within the second; live MIDI input is heard on a bank's programs and, without one, on
# the General MIDI set; a MIDI file without a bank plays with the General MIDI set as render
# gives it; the volume keys; a list of songs plays in turn, and n moves on; --device plays on
# the sink it names; bad input ends with one line and exit 1; signals restore the terminal.
# (The sound server may drop a few frames when the machine is loaded: see lib/play_check.py.)
# Usage: play.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
tool=$build/tools/canto-tool
lib=$source/tests/e2e/lib

for program in pulseaudio pactl parec python3 timeout; do
    command -v "$program" > /dev/null || { echo "skipped: $program is not installed"; exit 77; }
done
[[ -x $tool ]] || { echo "FAIL: $tool not built"; exit 1; }

. "$(dirname "$0")/lib/processes.bash"
e2e_scratch play
fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do [[ -s $log ]] && { echo "--- $log"; tail -c 2000 "$log" | tail -20; }; done
    exit 1
}
source "$lib/private_pulse.bash"
startPulse
song=$source/data/song.img
# A ring long enough that a loaded machine does not starve the sound server.
latency=186

echo "== plays from --start what render gives from there"
startRecording "$work/straight.raw"
timeout 60 "$tool" play "$song" --start 20 --end 25 --seed 1 --latency $latency < /dev/null \
    > "$work/straight.out" 2> "$work/straight.log" || fail "play exited with $?"
stopRecording
[[ -s $work/straight.out ]] && fail "play wrote to stdout: $(head -c 200 "$work/straight.out")"
grep -q '^played 0:05.0 of [0-9]' "$work/straight.log" || fail "no summary: $(cat "$work/straight.log")"
"$tool" render "$song" --start 20 --end 25 --seed 1 -o "$work/straight.wav" 2> /dev/null || fail "render failed"
python3 "$lib/play_check.py" match "$work/straight.raw" "$work/straight.wav" || fail "the recording is not the render"

echo "== --list-devices names the sinks, --device plays on the one named"
second=$(pactl load-module module-null-sink sink_name=second_sink rate=44100 format=s16le channels=2 \
    sink_properties=device.description=Second_Output) || fail "no second sink"
"$tool" play --list-devices > "$work/devices.out" 2> "$work/devices.log" || fail "--list-devices exited with $?"
[[ $(cat "$work/devices.out") == $'Null Output\nSecond_Output' ]] || fail "devices: $(cat "$work/devices.out")"
"$tool" play "$song" --device nowhere > /dev/null 2> "$work/nowhere.log" && fail "an unknown device was taken"
grep -qx "canto-tool play: no sound device named like 'nowhere' (there are: Null Output, Second_Output)" \
    "$work/nowhere.log" || fail "unknown device: $(cat "$work/nowhere.log")"
startRecording "$work/second.raw" second_sink
timeout 60 "$tool" play "$song" --device second --start 20 --end 23 --seed 1 --latency $latency < /dev/null \
    > /dev/null 2> "$work/second.log" || fail "play --device exited with $?"
stopRecording
grep -qx "canto-tool play: sound device Second_Output" "$work/second.log" ||
    fail "no device named: $(cat "$work/second.log")"
python3 "$lib/play_check.py" head "$work/second.raw" "$work/straight.wav" 2.5 ||
    fail "the second sink's recording is not the render"
pactl unload-module "$second" || fail "the second sink stays"

echo "== a seek on the terminal lands where render --start puts the song"
startRecording "$work/seek.raw"
python3 "$lib/pty_keys.py" "$work/seek.log" 60 "2.5=left,6=q" -- \
    "$tool" play "$song" --start 60 --seed 1 --latency $latency || fail "play on a terminal exited with $?"
stopRecording
# 5 s back from what is heard when the key comes; the start takes a varying part of the 2.5 s.
grep -aq 'seek to 0:5[5-8]\.' "$work/seek.log" || fail "no seek shown"
"$tool" render "$song" --start 50 --end 62 --seed 1 -o "$work/seek.wav" 2> /dev/null || fail "render failed"
python3 "$lib/play_check.py" tail "$work/seek.raw" "$work/seek.wav" $((50 * 44100)) 2 | tee "$work/seek.check"
[[ ${PIPESTATUS[0]} -eq 0 ]] || fail "after the seek the recording is not the render"
landed=$(sed -n 's/.*reference from frame \([0-9]*\) .*/\1/p' "$work/seek.check" | head -1)
(( landed > 55 * 44100 && landed < 58 * 44100 )) || fail "the seek landed at frame $landed, not 5 s back"

echo "== saves while a MIDI song plays: a broken bank, new sounds, a new tempo"
cp "$source/data/song.mid" "$work/song.mid"
cp "$source/data/song_bank.toml" "$work/bank.toml"
sed 's/^masterHighCut = 121/masterHighCut = 30/' "$source/data/song_bank.toml" > "$work/changed.toml"
sed 's/^maxPoly = 8/maxPoly = eight/' "$source/data/song_bank.toml" > "$work/broken.toml"
python3 - "$source/data/song.mid" "$work/faster.mid" << 'PY'
import sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"\xff\x51\x03")   # the first tempo event: 327,680 us per beat instead
assert at > 0
open(sys.argv[2], "wb").write(data[:at + 3] + b"\x05\x00\x00" + data[at + 6:])
PY
startRecording "$work/reload.raw"
"$tool" play "$work/song.mid" --bank "$work/bank.toml" --seed 1 --end 10 --latency $latency < /dev/null \
    > /dev/null 2> "$work/reload.log" &
playPid=$!
started+=($playPid)
sleep 2   # a broken save first: the old song plays on
cp "$work/broken.toml" "$work/bank.toml"
sleep 1.5   # then new sounds, saved the way editors do: a new file renamed over the old
cp "$work/changed.toml" "$work/bank.toml.new" && mv "$work/bank.toml.new" "$work/bank.toml"
sleep 2.5   # then new events, written in place
cp "$work/faster.mid" "$work/song.mid"
timeout 60 tail --pid=$playPid -f /dev/null
wait $playPid || fail "play exited with $?"
stopRecording
grep -q 'bank.toml:[0-9]*: .*(the old song plays on)' "$work/reload.log" ||
    fail "the broken save was not reported: $(cat "$work/reload.log")"
soundsAt=$(sed -n 's/.*reloaded sounds at [0-9:.]* (frame \([0-9]*\)).*/\1/p' "$work/reload.log")
songAt=$(sed -n 's/.*reloaded song at [0-9:.]* (frame \([0-9]*\)).*/\1/p' "$work/reload.log")
[[ -n $soundsAt && -n $songAt ]] || fail "not both reloads shown: $(cat "$work/reload.log")"
grep 'reloaded' "$work/reload.log"
"$tool" render "$song" --end 10 --seed 1 -o "$work/old.wav" 2> /dev/null || fail "render failed"
"$tool" import "$work/song.mid" --bank "$work/changed.toml" -o "$work/changed.img" 2> /dev/null &&
    "$tool" render "$work/changed.img" --end 10 --seed 1 -o "$work/changed.wav" 2> /dev/null || fail "render failed"
"$tool" import "$work/faster.mid" --bank "$work/changed.toml" -o "$work/faster.img" 2> /dev/null &&
    "$tool" render "$work/faster.img" --end 10 --seed 1 -o "$work/faster.wav" 2> /dev/null || fail "render failed"
# The old song, exactly, up to where the new sounds came in.
python3 "$lib/play_check.py" head "$work/reload.raw" "$work/old.wav" 1 | tee "$work/reload.head"
[[ ${PIPESTATUS[0]} -eq 0 ]] || fail "before the new sounds the recording is not the old song"
switched=$(sed -n 's/.*follows the reference up to its frame \([0-9]*\).*/\1/p' "$work/reload.head")
(( switched >= soundsAt - 4410 && switched <= soundsAt + 4410 )) ||
    fail "the old sounds end at frame $switched, the new ones came in at frame $soundsAt"
# Then the new sounds on the same notes: the darker master high cut.
python3 "$lib/play_check.py" brightness "$work/reload.raw" "$work/old.wav" "$work/changed.wav" \
    $((soundsAt + 22050)) $((songAt - 4410)) | tee "$work/reload.bright"
python3 - "$work/reload.bright" << 'PY' || fail "the new sounds are not in the recording"
import re, sys
heard, old, new = map(float, re.findall(r"-?\d+\.\d+", open(sys.argv[1]).read()))
assert abs(heard - new) < 1.0 and old - heard > 3.0 * abs(heard - new) + 2.0, "high frequencies as the old bank, not the new"
PY
# And the new tempo, exactly, from where the song was swapped in.
python3 "$lib/play_check.py" tail "$work/reload.raw" "$work/faster.wav" 0 2 | tee "$work/reload.tail"
[[ ${PIPESTATUS[0]} -eq 0 ]] || fail "the new events are not in the recording"
joined=$(sed -n 's/.*reference from frame \([0-9]*\) .*/\1/p' "$work/reload.tail" | head -1)
(( joined >= songAt && joined <= songAt + 22050 )) || fail "the new song joins at frame $joined, swapped in at $songAt"

echo "== live MIDI input from a JACK client is heard, on the program it selects"
# livePlay NAME EVENTS SCRIPT PLAY-ARGS...: plays the MIDI messages of SCRIPT (midi_send's) into
# play's own port, $liveWait s (default 1.5) after play's stream has come, records NAME.raw and
# checks that EVENTS of them arrived.
livePlay() {
    local name=$1 events=$2 script=$3
    shift 3
    startRecording "$work/$name.raw"
    "$tool" play "$@" --midi-in --latency $latency < /dev/null > /dev/null 2> "$work/$name.log" &
    playPid=$!
    started+=($playPid)
    for _ in $(seq 100); do timeout 5 jack_lsp 2> /dev/null | grep -q 'canto-tool play:in' && break; sleep 0.05; done
    timeout 5 jack_lsp | grep -q 'canto-tool play:in' || fail "play opened no JACK MIDI port"
    for _ in $(seq 100); do [[ -n $(pactl list short sink-inputs) ]] && break; sleep 0.05; done
    sleep "${liveWait:-1.5}"   # a new stream of the sound server takes a moment to start playing
    timeout 20 "$build/tests/midi_send" "canto-tool play:in" "$script" > "$work/midi_send.log" 2>&1 ||
        fail "midi_send failed"
    sleep 1
    kill -TERM $playPid
    timeout 10 tail --pid=$playPid -f /dev/null
    wait $playPid || fail "play with MIDI input exited with $?"
    stopRecording
    grep -q "$events MIDI events" "$work/$name.log" || fail "not all MIDI events arrived: $(cat "$work/$name.log")"
}
# liveRun NAME EVENTS SCRIPT PLAY-ARGS...: livePlay, and three notes a second apart are heard.
liveRun() {
    local name=$1 events=$2
    livePlay "$@"
    python3 "$lib/play_check.py" onsets "$work/$name.raw" > "$work/$name.onsets"
    python3 - "$work/$name.onsets" << 'PY' || fail "the notes are not in the recording as sent"
import sys
onsets = [float(line) for line in open(sys.argv[1])]
print("notes heard at", ", ".join(f"{t:.3f} s" for t in onsets))
assert len(onsets) == 3, f"{len(onsets)} notes heard, 3 sent"
# Messages are taken at the start of a render pass, and passes come one device step (46 ms
# with this ring) apart: two notes' delays differ by up to that, and a little for the onsets.
for a, b in zip(onsets, onsets[1:]):
    assert abs(b - a - 1.0) < 0.065, f"notes {b - a:.3f} s apart, sent 1 s apart"
PY
    grep -o "$events MIDI events.*" "$work/$name.log"
}
if command -v jackd > /dev/null && [[ -x $build/tests/midi_send ]]; then
    export JACK_DEFAULT_SERVER=canto-play-$$ JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -d dummy -r 44100 -p 256 > "$work/jackd.log" 2>&1 &
    started+=($!)
    for _ in $(seq 100); do timeout 5 jack_lsp > /dev/null 2>&1 && break; sleep 0.05; done
    timeout 5 jack_lsp > /dev/null 2>&1 || fail "jackd did not start"
    # Channel 2 takes the plucked bass (program 1) at full volume, then three notes a second apart.
    liveRun midi 8 "0.2:c101,0.3:b1077f,0.5:91307f,0.8:913000,1.5:91377f,1.8:913700,2.5:913c7f,2.8:913c00" \
        --bank "$source/data/song_bank.toml"
    # Without a bank, the General MIDI set: a kick and a snare on channel 10, then channel 1 on
    # the nylon guitar (program 24) it selects.
    liveRun gm-live 7 "0.2:c018,0.5:99247f,0.8:992400,1.5:99267f,1.8:992600,2.5:90407f,2.8:904000"
    grep -q 'on the General MIDI set' "$work/gm-live.log" || fail "no word of the General MIDI set: $(cat "$work/gm-live.log")"
    # Beside a General MIDI song, on the General MIDI set as well, mixed in after the song: the
    # recording is the song's render from its first sound until the live notes come in.
    liveWait=4 livePlay gm-along 7 "0.2:c018,0.5:99247f,0.8:992400,1.5:99267f,1.8:992600,2.5:90407f,2.8:904000" \
        "$work/song.mid" --seed 1
    grep -q 'on the General MIDI set' "$work/gm-along.log" ||
        fail "no word of the General MIDI set: $(cat "$work/gm-along.log")"
    "$tool" render "$work/song.mid" --end 20 --seed 1 -o "$work/gm-along.wav" 2> /dev/null || fail "render failed"
    python3 "$lib/play_check.py" head "$work/gm-along.raw" "$work/gm-along.wav" 2.5 | tee "$work/gm-along.check"
    [[ ${PIPESTATUS[0]} -eq 0 ]] || fail "the song is not heard as it renders before the live notes"
    grep -q '; then ' "$work/gm-along.check" || fail "the live notes are not heard beside the song"
else
    echo "skipped: jackd or midi_send missing"
fi

echo "== a MIDI file without a bank plays with the General MIDI set, as render gives it"
startRecording "$work/gm.raw"
timeout 60 "$tool" play "$work/song.mid" --end 3 --seed 1 --latency $latency < /dev/null \
    > /dev/null 2> "$work/gm.log" || fail "play of a MIDI file without a bank exited with $?"
stopRecording
"$tool" render "$work/song.mid" --end 3 --seed 1 -o "$work/gm.wav" 2> /dev/null || fail "render of a MIDI file failed"
python3 "$lib/play_check.py" match "$work/gm.raw" "$work/gm.wav" || fail "the recording is not the General MIDI render"

echo "== the volume keys: six steps down are 6 dB down"
startRecording "$work/volume.raw"
python3 "$lib/pty_keys.py" "$work/volume.log" 60 "3=-,3.1=-,3.2=_,3.3=-,3.4=-,3.5=-,3.6=-,3.7=+,6=q" -- \
    "$tool" play "$song" --start 20 --seed 1 --latency $latency || fail "play on a terminal exited with $?"
stopRecording
grep -aq 'volume -6 dB' "$work/volume.log" || fail "the volume is not shown"
"$tool" render "$song" --start 20 --end 30 --seed 1 -o "$work/volume.wav" 2> /dev/null || fail "render failed"
heard=$(python3 "$lib/play_check.py" gain "$work/volume.raw" "$work/volume.wav") || fail "no level measured"
echo "the last second at $heard against the render"
# (A frame or two the sound server drops shifts the windows a little: 0.4 dB is half a step.)
python3 -c "import sys; sys.exit(abs(float('${heard% dB}') + 6.0) > 0.4)" ||
    fail "the last second is $heard, not -6 dB"

echo "== a list plays in turn, passing over a song that does not load; n moves on at once"
"$tool" render "$song" --end 3 --seed 1 -o "$work/first.wav" 2> /dev/null || fail "render failed"
# listCheck NAME SECONDS LAST: the recording begins with at least SECONDS of the song image and
# ends with all of LAST, the MIDI file's render, from its start.
listCheck() {
    local name=$1
    python3 "$lib/play_check.py" head "$work/$name.raw" "$work/first.wav" "$2" ||
        fail "the recording does not begin with the list's first song"
    python3 "$lib/play_check.py" tail "$work/$name.raw" "$3" 0 2.5 | tee "$work/$name.tail"
    [[ ${PIPESTATUS[0]} -eq 0 ]] || fail "the recording does not end with the list's last song"
    local from
    from=$(sed -n 's/.*reference from frame \([0-9]*\) .*/\1/p' "$work/$name.tail" | head -1)
    (( from < 4410 )) || fail "the last song was heard from its frame $from, not from its start"
}
startRecording "$work/list.raw"
timeout 60 "$tool" play "$song" "$work/missing.img" "$work/song.mid" --end 3 --seed 1 --latency $latency \
    < /dev/null > /dev/null 2> "$work/list.log" || fail "play of a list exited with $?"
stopRecording
grep -q 'missing.img: cannot open.*(skipped)' "$work/list.log" ||
    fail "no word of the missing song: $(cat "$work/list.log")"
[[ $(grep -c 'song.\(img\|mid\): played 0:03.0 of ' "$work/list.log") -eq 2 ]] ||
    fail "not a summary for each song: $(cat "$work/list.log")"
listCheck list 2.5 "$work/gm.wav"
# The key comes well inside the first song (its sound starts about 1.8 s after the start), and
# the second then plays to its end.
"$tool" render "$work/song.mid" --end 6 --seed 1 -o "$work/gm6.wav" 2> /dev/null || fail "render failed"
startRecording "$work/next.raw"
python3 "$lib/pty_keys.py" "$work/next.log" 60 "3.5=n" -- \
    "$tool" play "$song" "$work/song.mid" --end 6 --seed 1 --latency $latency ||
    fail "play of a list on a terminal exited with $?"
stopRecording
grep -aq 'song 2 of 2: .*song.mid' "$work/next.log" || fail "the second song is not shown"
grep -aq 'song.img: played 0:0[0-5]' "$work/next.log" || fail "the first song did not end at the key"
listCheck next 0.5 "$work/gm6.wav"

echo "== bad input: one line, exit 1"
printf 'not a song' > "$work/damaged.img"
check() {   # expected-pattern command...
    local pattern=$1
    shift
    timeout 20 "$@" < /dev/null > "$work/bad.out" 2> "$work/bad.log"
    local status=$?
    [[ $status -eq 1 ]] || fail "$* exited with $status, not 1: $(cat "$work/bad.log")"
    [[ $(wc -l < "$work/bad.log") -eq 1 ]] || fail "$* wrote more than one line: $(cat "$work/bad.log")"
    grep -q -- "$pattern" "$work/bad.log" || fail "$*: '$(cat "$work/bad.log")' does not say '$pattern'"
}
check "missing.img: cannot open" "$tool" play "$work/missing.img"
check "damaged.img" "$tool" play "$work/damaged.img"
check "broken.toml:[0-9]*: " "$tool" play "$work/song.mid" --bank "$work/broken.toml"
check "no sound device" env PULSE_SERVER=unix:$work/nothing-here "$tool" play "$song"
if command -v jackd > /dev/null; then
    check "no MIDI input" "$tool" play --bank "$source/data/song_bank.toml" --midi-in no-such-port
fi

echo "== Ctrl-C and SIGTERM put the terminal back"
for how in int term; do
    python3 "$lib/pty_keys.py" "$work/signal-$how.log" 30 "1.5=$how" -- \
        "$tool" play "$song" --latency $latency
    status=$?
    [[ $status -eq 124 ]] && fail "play still running after SIG$how"
    tail -c 300 "$work/signal-$how.log" | grep -aq $'\x1b\[?25h' || fail "the cursor was not shown again after SIG$how"
    grep -aq 'played [0-9]' "$work/signal-$how.log" || fail "no summary after SIG$how"
done
echo "ok"
