#!/usr/bin/env bash
# canto-tool play into a null sink of a private sound server, recorded with parec: what it
# plays from --start is the render from there bit for bit; a seek typed on a pseudo-terminal
# lands exactly where render --start puts the song; a bank saved while a MIDI song plays is
# heard within the second; bad input ends with one line and exit 1; signals restore the
# terminal. (The sound server may drop a few frames when the machine is loaded: see
# lib/play_check.py.)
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

work=$(mktemp -d /tmp/canto-play.XXXXXX)
started=()
cleanup() {
    for pid in "${started[@]}"; do kill "$pid" 2> /dev/null; done
    for pid in "${started[@]}"; do wait "$pid" 2> /dev/null; done
    [[ -n ${CANTO_E2E_KEEP:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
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
grep -q '^played 0:05.0 of 3:15.2' "$work/straight.log" || fail "no summary: $(cat "$work/straight.log")"
"$tool" render "$song" --start 20 --end 25 --seed 1 -o "$work/straight.wav" 2> /dev/null || fail "render failed"
python3 "$lib/play_check.py" match "$work/straight.raw" "$work/straight.wav" || fail "the recording is not the render"

echo "== a seek on the terminal lands where render --start puts the song"
startRecording "$work/seek.raw"
python3 "$lib/pty_keys.py" "$work/seek.log" 60 "1.5=left,4.5=q" -- \
    "$tool" play "$song" --start 60 --seed 1 --latency $latency || fail "play on a terminal exited with $?"
stopRecording
grep -aq 'seek to 0:5[56]' "$work/seek.log" || fail "no seek shown"
"$tool" render "$song" --start 50 --end 62 --seed 1 -o "$work/seek.wav" 2> /dev/null || fail "render failed"
python3 "$lib/play_check.py" tail "$work/seek.raw" "$work/seek.wav" $((50 * 44100)) 2 | tee "$work/seek.check"
[[ ${PIPESTATUS[0]} -eq 0 ]] || fail "after the seek the recording is not the render"
landed=$(sed -n 's/.*reference from frame \([0-9]*\) .*/\1/p' "$work/seek.check" | head -1)
(( landed > 55 * 44100 && landed < 57 * 44100 )) || fail "the seek landed at frame $landed, not 5 s back"

echo "== a bank saved while its MIDI song plays is heard at once"
cp "$source/data/song.mid" "$work/song.mid"
cp "$source/data/song_bank.toml" "$work/bank.toml"
sed 's/^masterHighCut = 121/masterHighCut = 70/' "$source/data/song_bank.toml" > "$work/changed.toml"
sed 's/^maxPoly = 8/maxPoly = eight/' "$source/data/song_bank.toml" > "$work/broken.toml"
cmp -s "$work/bank.toml" "$work/changed.toml" && fail "the bank edit changed nothing"
startRecording "$work/reload.raw"
"$tool" play "$work/song.mid" --bank "$work/bank.toml" --seed 1 --end 8 --latency $latency < /dev/null \
    > /dev/null 2> "$work/reload.log" &
playPid=$!
started+=($playPid)
sleep 2   # a broken save first: the old song plays on
cp "$work/broken.toml" "$work/bank.toml"
sleep 2   # then a good one, saved the way editors do: a new file renamed over the old
cp "$work/changed.toml" "$work/bank.toml.new" && mv "$work/bank.toml.new" "$work/bank.toml"
timeout 60 tail --pid=$playPid -f /dev/null
wait $playPid || fail "play exited with $?"
stopRecording
grep -q 'reloaded at' "$work/reload.log" || fail "no reload: $(cat "$work/reload.log")"
grep -q 'bank.toml:[0-9]*: .*(the old song plays on)' "$work/reload.log" ||
    fail "the broken save was not reported: $(cat "$work/reload.log")"
"$tool" import "$work/song.mid" --bank "$work/changed.toml" -o "$work/changed.img" 2> /dev/null || fail "import failed"
"$tool" render "$work/changed.img" --end 8 --seed 1 -o "$work/changed.wav" 2> /dev/null || fail "render failed"
python3 "$lib/play_check.py" tail "$work/reload.raw" "$work/changed.wav" 0 3 | tee "$work/reload.check"
[[ ${PIPESTATUS[0]} -eq 0 ]] || fail "the changed sound is not in the recording"
# The old song up to the frame where the new one was swapped in, the new one from there.
swapped=$(sed -n 's/.*reloaded at [0-9:.]* (frame \([0-9]*\)).*/\1/p' "$work/reload.log")
[[ -n $swapped ]] || fail "no reload position shown"
"$tool" render "$song" --end 8 --seed 1 -o "$work/before.wav" 2> /dev/null || fail "render failed"
python3 "$lib/play_check.py" head "$work/reload.raw" "$work/before.wav" 1 | tee "$work/reload.head"
[[ ${PIPESTATUS[0]} -eq 0 ]] || fail "before the save the recording is not the old song"
switched=$(sed -n 's/.*follows the reference up to its frame \([0-9]*\).*/\1/p' "$work/reload.head")
(( switched >= swapped - 4410 && switched <= swapped + 4410 )) ||
    fail "the old song ends at frame $switched, the reload was at frame $swapped"
grep 'reloaded' "$work/reload.log"

echo "== live MIDI input from a JACK client is heard, on the program it selects"
if command -v jackd > /dev/null && [[ -x $build/tests/midi_send ]]; then
    export JACK_DEFAULT_SERVER=canto-play-$$ JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -d dummy -r 44100 -p 256 > "$work/jackd.log" 2>&1 &
    started+=($!)
    for _ in $(seq 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.05; done
    jack_lsp > /dev/null 2>&1 || fail "jackd did not start"
    startRecording "$work/midi.raw"
    "$tool" play --bank "$source/data/song_bank.toml" --midi-in --latency $latency < /dev/null \
        > /dev/null 2> "$work/midi.log" &
    playPid=$!
    started+=($playPid)
    for _ in $(seq 100); do jack_lsp 2> /dev/null | grep -q 'canto-tool play:in' && break; sleep 0.05; done
    jack_lsp | grep -q 'canto-tool play:in' || fail "play opened no JACK MIDI port"
    for _ in $(seq 100); do [[ -n $(pactl list short sink-inputs) ]] && break; sleep 0.05; done
    sleep 1.5   # a new stream of the sound server takes a moment to start playing
    # Channel 2 takes the plucked bass (program 1) at full volume, then three notes a second apart.
    timeout 20 "$build/tests/midi_send" "canto-tool play:in" \
        "0.2:c101,0.3:b1077f,0.5:91307f,0.8:913000,1.5:91377f,1.8:913700,2.5:913c7f,2.8:913c00" \
        > "$work/midi_send.log" 2>&1 || fail "midi_send failed"
    sleep 1
    kill -TERM $playPid
    timeout 10 tail --pid=$playPid -f /dev/null
    wait $playPid || fail "play with MIDI input exited with $?"
    stopRecording
    grep -q '8 MIDI events' "$work/midi.log" || fail "not all MIDI events arrived: $(cat "$work/midi.log")"
    python3 "$lib/play_check.py" onsets "$work/midi.raw" > "$work/midi.onsets"
    python3 - "$work/midi.onsets" << 'PY' || fail "the notes are not in the recording as sent"
import sys
onsets = [float(line) for line in open(sys.argv[1])]
print("notes heard at", ", ".join(f"{t:.3f} s" for t in onsets))
assert len(onsets) == 3, f"{len(onsets)} notes heard, 3 sent"
for a, b in zip(onsets, onsets[1:]):
    assert abs(b - a - 1.0) < 0.05, f"notes {b - a:.3f} s apart, sent 1 s apart"
PY
    grep -o '8 MIDI events.*' "$work/midi.log"
else
    echo "skipped: jackd or midi_send missing"
fi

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
check "needs --bank" "$tool" play "$work/song.mid"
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
