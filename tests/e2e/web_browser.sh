#!/usr/bin/env bash
# The web player in headless chromium, served from a local static server: the offline
# render mode gives the same 16-bit samples as `canto-tool render`, also when resumed from a
# snapshot, and of a MIDI file imported on the page; a damaged image or MIDI file dropped on
# the page shows the check's or the import's offset and message and changes nothing else, a
# good one replaces the song; play advances, seeks arrive, space pauses and the arrow keys seek.
set -euo pipefail
build=$1 source=$2

for tool in emcmake emcc chromium; do
    if ! command -v "$tool" > /dev/null 2>&1; then
        echo "skipped: $tool is not installed" >&2
        exit 77
    fi
done

# The web tree is built by emscripten apart from the native build; scripts may run in
# parallel, so the build is serialised on a lock file.
(
    flock 9
    emcmake cmake -S "$source/web" -B "$build/web" -DCMAKE_BUILD_TYPE=Release > "$build/web.configure.log" 2>&1 ||
        { cat "$build/web.configure.log" >&2; exit 1; }
    cmake --build "$build/web" -j 4 > "$build/web.build.log" 2>&1 || { tail -n 60 "$build/web.build.log" >&2; exit 1; }
) 9> "$build/web.lock"
site=$build/web/site
for file in index.html canto.js canto.wasm import.wasm; do
    [[ -s "$site/$file" ]] || { echo "FAIL: $site/$file is missing" >&2; exit 1; }
done
[[ $(ls "$site" | wc -l) -eq 4 ]] || { echo "FAIL: $site holds more than the four files" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check=$source/tests/e2e/lib/web_check.py

# Render mode against the tool: the samples of the WAV file it writes, without the header.
# The built-in song's noise first decides bits after 10 s, so the second case checks the
# seed; the third resumes from a snapshot taken at 20 s, as a seek does; then MIDI files
# imported with the General MIDI set (served beside the page): the song's, and a piano part
# with the sustain pedal, without and with the pedal held (which must sound different).
served=$work/site
cp -r "$site" "$served"
cp "$source/data/song.mid" "$served/song.mid"
python3 - "$served/pedal.mid" << 'PY'
import struct, sys
events = []
for bar in range(4):   # a chord a bar with the pedal down, short notes, the pedal lifted late
    t = bar * 384
    events += [(t, bytes([0xB0, 64, 127]))] + [(t + 8 * k, bytes([0x90, 55 + 4 * k, 90])) for k in range(4)]
    events += [(t + 8 * k + 40, bytes([0x80, 55 + 4 * k, 0])) for k in range(4)] + [(t + 360, bytes([0xB0, 64, 0]))]
events.sort(key=lambda e: e[0])
track, last = b"", 0
for time, message in events:
    delta, out = time - last, [(time - last) & 0x7F]
    while delta > 0x7F:
        delta >>= 7
        out.insert(0, 0x80 | (delta & 0x7F))
    track += bytes(out) + message
    last = time
track += b"\x00\xff\x2f\x00"
header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 192)
open(sys.argv[1], "wb").write(header + b"MTrk" + struct.pack(">I", len(track)) + track)
PY
pedalHashes=()
for case in "10 1 0" "30 2 0" "10 1 20" "10 1 0 song.mid" "5 1 0 pedal.mid" "5 1 0 pedal.mid sustain"; do
    read -r seconds seed start midi sustain <<< "$case"
    "$build/tools/canto-tool" render ${midi:+"$served/$midi"} --seconds "$((start + seconds))" --seed "$seed" \
        ${sustain:+--sustain} --format s16 -o "$work/reference.wav" 2> /dev/null
    expected=$(python3 -c 'import hashlib, sys, wave
w = wave.open(sys.argv[1]); w.setpos(int(sys.argv[2]) * 44100)
print(hashlib.sha256(w.readframes(w.getnframes())).hexdigest())' "$work/reference.wav" "$start")
    [[ $midi == pedal.mid ]] && pedalHashes+=("$expected")
    python3 "$check" "$served" render "$seconds" "$seed" "$start" $midi $sustain > "$work/render.json"
    python3 - "$work/render.json" "$expected" "$case" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
if result["hash"] != sys.argv[2]:
    sys.exit(f"FAIL: render {sys.argv[3]}: the page's hash {result['hash']!r} is not the tool's "
             f"{sys.argv[2]} ({result['error']})")
print(f"render {sys.argv[3]}: hash matches; {result['speed']}x real time in the browser")
EOF
done
[[ ${pedalHashes[0]} != "${pedalHashes[1]}" ]] || { echo "FAIL: the sustain pedal changes nothing" >&2; exit 1; }

# Damaged: an image cut off inside the first note list, a MIDI file inside its first track.
# The tool's message is the oracle.
head -c 1000 "$source/data/song.img" > "$work/damaged.img"
head -c 3000 "$source/data/song.mid" > "$work/damaged.mid"
for file in damaged.img damaged.mid; do
    message=$("$build/tools/canto-tool" info "$work/$file" 2>&1 > /dev/null || true)
    message=${message#"$work/$file: "}
    python3 "$check" "$site" drop "$work/$file" > "$work/damaged.json"
    python3 - "$work/damaged.json" "$message" "$file" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
before, after, message, name = result["before"], result["after"], sys.argv[2], sys.argv[3]
error = after["image-error"]
where = "offset " if name.endswith(".img") else "byte "
if not message or message not in error or name not in error or where not in error:
    sys.exit(f"FAIL: the page shows {error!r}, not the tool's message {message!r}")
changed = [k for k in ("title", "song", "time", "import-note") if before[k] != after[k]]
if changed:
    sys.exit(f"FAIL: a damaged file changed {changed}: {before} -> {after}")
print(f"damaged {name} refused: {error}")
EOF
done

# Good: the sing demo replaces the built-in song, with its own length.
python3 "$check" "$site" drop "$source/data/sing_demo.img" > "$work/good.json"
python3 - "$work/good.json" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
before, after = result["before"], result["after"]
if after["song"] != "sing_demo.img" or after["image-error"] or after["time"] == before["time"]:
    sys.exit(f"FAIL: the sing demo was not taken: {before} -> {after}")
if not after["title"] or "Aceptar" not in result["credits"]:
    sys.exit(f"FAIL: title or credits missing: {result}")
print(f"song image taken: {after['song']} {after['time']}")
EOF

# A MIDI file: imported with the General MIDI set, and what the import says is shown.
python3 "$check" "$site" drop "$source/data/song.mid" > "$work/midi.json"
python3 - "$work/midi.json" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
before, after = result["before"], result["after"]
# (The built-in song's own MIDI file: as long as the built-in song.)
if after["song"] != "song.mid" or after["image-error"] or after["time"] != before["time"]:
    sys.exit(f"FAIL: the MIDI file was not taken: {before} -> {after}")
if not after["import-note"].startswith("Imported with the built-in General MIDI set: channel 10 holds drums"):
    sys.exit(f"FAIL: the import's note is {after['import-note']!r}")
print(f"MIDI file taken: {after['song']} {after['time']}; {after['import-note']}")
EOF

# A MIDI file with the sustain pedal: held by default; with the box cleared it is imported
# again, and the note says the pedal is dropped.
python3 "$check" "$site" drop "$served/pedal.mid" toggle > "$work/pedal.json"
python3 - "$work/pedal.json" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
after, toggled = result["after"], result["toggled"]
dropped = "the sustain pedal (controller 64) of channel 1 is dropped, so its notes end at their note-offs"
if after["song"] != "pedal.mid" or after["image-error"] or dropped in after["import-note"]:
    sys.exit(f"FAIL: the pedal file was not taken with its pedal: {after}")
if toggled["song"] != "pedal.mid" or dropped + "; the sustain box holds them" not in toggled["import-note"]:
    sys.exit(f"FAIL: clearing the sustain box: {toggled}")
print(f"sustain box cleared: {toggled['import-note']}")
EOF

# Playing in real time (the browser's fake audio output): the time advances, and once the
# snapshots cover the song, seeks near the end and back arrive where they were sent.
python3 "$check" "$site" play > "$work/play.json"
python3 - "$work/play.json" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
# The seek near the end goes to a second before the length the page shows.
def clock(frames):
    seconds = frames // 44100
    return f"{seconds // 60}:{seconds % 60:02d} "
end = result["length"] - 44100
for name, shown in (("end", (clock(end), clock(end + 44100))), ("back", ("1:00 ", "1:01 "))):
    if not result[name]["time"].startswith(shown):
        sys.exit(f"FAIL: after the seek {name} the page shows {result[name]['time']!r}")
keys = result["keys"]
if keys["play"] != "Play" or not keys["time"].startswith(("0:55 ", "0:56 ", "0:57 ")):
    sys.exit(f"FAIL: after space and the left arrow the page shows {keys}, not paused 5 s before 1:00-1:02")
print(f"played; seeks to the end and back took {result['end']['seek_ms']} and {result['back']['seek_ms']} ms;"
      f" space paused, the left arrow went to {keys['time']}")
EOF
