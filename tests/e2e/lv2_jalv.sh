#!/usr/bin/env bash
# The staged plugin in jalv under a JACK server of its own (dummy driver, 48 kHz): a JACK MIDI
# sequencer plays notes into it, its output is recorded and must be sound, not silence.
# Usage: lv2_jalv.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/lv2_stage.bash"
lv2_begin "$1" "$2" jalv
lv2_require jackd jalv jack_wait jack_lsp jack_connect jack_midiseq jack_rec sox
lv2_stage

# A server name of our own, so nothing else running on the machine is touched.
export JACK_DEFAULT_SERVER=canto-lv2-$$
# A long client timeout and period: on a loaded machine a late client is waited for, not dropped.
jackd --no-realtime -t 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
started+=($!)
timeout 20 jack_wait -w -t 15 > /dev/null 2>&1 || fail "the JACK server did not start"

# jalv reads commands from its input: hold a pipe open for the whole run.
mkfifo "$work/jalv.in"
jalv -n canto-jalv -c masterHighCut=110 urn:canto:lv2 < "$work/jalv.in" > "$work/jalv.log" 2>&1 &
started+=($!)
exec 7> "$work/jalv.in"

# wait_port NAME: up to 15 s for a port to appear.
wait_port() {
    local i
    for ((i = 0; i < 150; ++i)); do
        timeout 5 jack_lsp 2> /dev/null | grep -qx "$1" && return 0
        sleep 0.1
    done
    fail "no JACK port $1"
}
wait_port canto-jalv:control
wait_port canto-jalv:out_right

# Two notes in a half-second loop (24,000 frames): C4 and G4, a quarter second each.
jack_midiseq canto-seq 24000 0 60 12000 12000 67 12000 > "$work/midiseq.log" 2>&1 &
started+=($!)
wait_port canto-seq:out
timeout 10 jack_connect canto-seq:out canto-jalv:control || fail "cannot connect the sequencer to jalv"

timeout 30 jack_rec -f "$work/out.wav" -d 2 canto-jalv:out_left canto-jalv:out_right > "$work/rec.log" 2>&1 ||
    fail "jack_rec failed"
sox "$work/out.wav" -n stat 2> "$work/stat.txt" || fail "sox cannot read the recording"
python3 - "$work/stat.txt" << 'PY' || fail "the recording is not sound"
import re, sys
stat = dict(re.findall(r"^(.+?):\s+(\S+)$", open(sys.argv[1]).read(), re.M))
seconds, peak, rms = float(stat["Length (seconds)"]), float(stat["Maximum amplitude"]), float(stat["RMS     amplitude"])
print(f"jalv under JACK (dummy, 48 kHz): {seconds:.2f} s recorded, peak {peak:.3f}, RMS {rms:.4f}")
assert seconds >= 1.9, "too short"
assert peak > 0.01 and rms > 0.001, "silent"
assert peak < 1.0, "clipped"
PY
kill -0 "${started[1]}" 2> /dev/null || fail "jalv has quit"
