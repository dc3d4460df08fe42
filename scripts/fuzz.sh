#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with clang apart from the main build, writes
# their seed corpora and runs each for a while.
#   scripts/fuzz.sh [SECONDS_EACH [WORKERS_EACH]]      default 600 s, 1 worker each
# The three run in parallel and go on past a finding; the exit status is 1 when any was found.
# Inputs may be as long as the longest seed (the song image), so no seed is cut short.
# Needs canto-tool from the main build (build/) for the imported seed images.
# Findings land in build-fuzz/findings/<target>/; corpora grow in build-fuzz/corpus/<target>/.
set -euo pipefail
# The sound-server libraries leak by design; nothing else may.
suppressions=$(cd "$(dirname "$0")" && pwd)/sanitize.supp
export LSAN_OPTIONS=suppressions=$suppressions:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
seconds=${1:-600}
workers=${2:-1}
tool=$root/build/tools/canto-tool

cmake -S "$root/tests/fuzz" -B "$out" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$out" -j4

seeds=$out/seeds
mkdir -p "$seeds/image" "$seeds/midi" "$seeds/bank"
# Small MIDI files: format 0 and 1, running status, tempo and meter, controllers, bends,
# system exclusive, an unknown chunk, a RIFF MIDI file.
python3 - "$seeds/midi" <<'PY'
import struct, sys
out = sys.argv[1]
def vlq(v):
    b = [v & 0x7F]
    v >>= 7
    while v:
        b.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(b)
def chunk(tag, body): return tag + struct.pack('>I', len(body)) + body
def header(fmt, tracks, division): return chunk(b'MThd', struct.pack('>HHH', fmt, tracks, division))
eot = b'\x00\xff\x2f\x00'
def tempo(delta, t): return vlq(delta) + b'\xff\x51\x03' + t.to_bytes(3, 'big')
songs = {
    'notes0.mid': header(0, 1, 96) + chunk(b'MTrk', b'\x00\x90\x3c\x64' + vlq(96) + b'\x3c\x00' + eot),
    'mixed0.mid': header(0, 1, 128) + chunk(b'MTrk',
        b'\x00\xc2\x02\x00\xb2\x07\x64\x00\x0a\x40\x00\x92\x3c\x5a\x00\xff\x01\x02hi\x10\x3e\x50'
        b'\x00\xa2\x3c\x03\x00\xd2\x09\x00\xf0\x02\x7e\xf7\x20\xe2\x00\x48\x00\x82\x3c\x28'
        b'\x00\x92\x3e\x00\x81\x00\xb2\x01\x03' + eot),
    'tracks1.mid': header(1, 3, 480) + chunk(b'MTrk', tempo(0, 371519) + b'\x00\xff\x58\x04\x03\x03\x18\x08' + eot)
        + chunk(b'XYZW', b'\x01\x02\x03')
        + chunk(b'MTrk', b'\x00\xc0\x05\x00\x90\x3c\x64\x60\x80\x3c\x00\x00\x90\x40\x64' + vlq(480) + b'\x40\x00' + eot)
        + chunk(b'MTrk', b'\x60\x91\x28\x01' + tempo(0x80, 600000) + b'\x40\xff\x58\x04\x06\x03\x24\x08'
                + b'\x00\x81\x28\x00' + eot),
    'chord.mid': header(0, 1, 24) + chunk(b'MTrk', b''.join(b'\x00\x90' + bytes([n, 100]) for n in range(48, 72))
        + vlq(24) + b'\x80\x30\x00' + b''.join(b'\x00' + bytes([n, 0]) for n in range(49, 72)) + eot),
    # The sustain pedal: down, offs held, a key struck again, reset all controllers, down at the end.
    'pedal.mid': header(0, 1, 96) + chunk(b'MTrk', b'\x00\x90\x3c\x64\x00\xb0\x40\x7f\x10\x80\x3c\x00'
        b'\x08\x90\x3c\x50\x08\x80\x3c\x00\x10\xb0\x79\x00\x00\x90\x40\x64\x00\xb0\x40\x7f\x08\x80\x40\x00' + eot),
}
# The first one as a RIFF MIDI file too, with an odd-sized chunk before its data chunk.
def riff(tag, body): return tag + struct.pack('<I', len(body)) + body + b'\0' * (len(body) & 1)
songs['notes0.rmi'] = riff(b'RIFF', b'RMID' + riff(b'LIST', b'INFOx') + riff(b'data', songs['notes0.mid']))
for name, data in songs.items():
    open(f'{out}/{name}', 'wb').write(data)
PY
cp "$root/data/song.mid" "$seeds/midi/"
cp "$root/data/song.img" "$root/data/sing_demo.img" "$seeds/image/"
if [ -x "$tool" ]; then
    for mid in "$seeds"/midi/*.mid; do
        "$tool" import "$mid" --bank "$root/data/song_bank.toml" -o "$seeds/image/$(basename "$mid" .mid).img" || true
    done
else
    echo "fuzz.sh: $tool not built: image seeds are only the two in data/" >&2
fi
cp "$root/data/song_bank.toml" "$seeds/bank/"
printf '[globals]\nreverb.time = 42\n[speech]\ntexts = ["la", "\\u00e9"]\n[program.0]\nname = "one"\noscillator1.mode = 3\nmodulation = [{ source = "velocity", amount = 127, destination = "envelope1.amplify" }]\n[program.2.filter1]\ncutoff = 90\n' \
    >"$seeds/bank/small.toml"

pids=()
for target in image midi bank; do
    mkdir -p "$out/corpus/$target" "$out/findings/$target"
    (cd "$out/findings/$target" && "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -print_final_stats=1 \
        -artifact_prefix="$out/findings/$target/" "$out/corpus/$target" "$seeds/$target" \
        >"$out/findings/$target/run.log" 2>&1) &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for target in image midi bank; do
    found=$(ls "$out/findings/$target" | grep -cE '^(crash|leak|timeout|oom)-' || true)
    runs=$({ grep -oE '^#[0-9]+' "$out/findings/$target/run.log" || true; } | tail -n 1 | tr -d '#')
    echo "== $target: $found findings in ${runs:-0} runs"
    [[ $found == 0 ]] || status=1
done
exit $status
