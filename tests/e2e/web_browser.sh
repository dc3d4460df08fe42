#!/usr/bin/env bash
# The web player in headless chromium, served from a local static server: the offline
# render mode gives the same 16-bit samples as `canto-tool render`, also when resumed from a
# snapshot; a damaged image dropped on the page shows the check's offset and message and
# changes nothing else, a good one replaces the song; play advances and seeks arrive.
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
for file in index.html canto.js canto.wasm; do
    [[ -s "$site/$file" ]] || { echo "FAIL: $site/$file is missing" >&2; exit 1; }
done
[[ $(ls "$site" | wc -l) -eq 3 ]] || { echo "FAIL: $site holds more than the three files" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check=$source/tests/e2e/lib/web_check.py

# Render mode against the tool: the samples of the WAV file it writes, without the header.
# The built-in song's noise first decides bits after 10 s, so the second case checks the
# seed; the third resumes from a snapshot taken at 20 s, as a seek does.
for case in "10 1 0" "30 2 0" "10 1 20"; do
    read -r seconds seed start <<< "$case"
    "$build/tools/canto-tool" render --seconds "$((start + seconds))" --seed "$seed" --format s16 \
        -o "$work/reference.wav" 2> /dev/null
    expected=$(python3 -c 'import hashlib, sys, wave
w = wave.open(sys.argv[1]); w.setpos(int(sys.argv[2]) * 44100)
print(hashlib.sha256(w.readframes(w.getnframes())).hexdigest())' "$work/reference.wav" "$start")
    python3 "$check" "$site" render "$seconds" "$seed" "$start" > "$work/render.json"
    python3 - "$work/render.json" "$expected" "$case" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
if result["hash"] != sys.argv[2]:
    sys.exit(f"FAIL: render {sys.argv[3]}: the page's hash {result['hash']!r} is not the tool's "
             f"{sys.argv[2]} ({result['error']})")
print(f"render {sys.argv[3]}: hash matches; {result['speed']}x real time in the browser")
EOF
done

# Damaged: cut off inside the first note list. The tool's message is the oracle.
head -c 1000 "$source/data/song.img" > "$work/damaged.img"
message=$("$build/tools/canto-tool" info "$work/damaged.img" 2>&1 > /dev/null || true)
message=${message#"$work/damaged.img: "}
python3 "$check" "$site" drop "$work/damaged.img" > "$work/damaged.json"
python3 - "$work/damaged.json" "$message" <<'EOF'
import json, sys
result = json.load(open(sys.argv[1]))
before, after, message = result["before"], result["after"], sys.argv[2]
error = after["image-error"]
if not message or message not in error or "damaged.img" not in error or "offset " not in error:
    sys.exit(f"FAIL: the page shows {error!r}, not the check's message {message!r}")
changed = [k for k in ("title", "song", "time") if before[k] != after[k]]
if changed:
    sys.exit(f"FAIL: a damaged image changed {changed}: {before} -> {after}")
print(f"damaged image refused: {error}")
EOF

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
print(f"played; seeks to the end and back took {result['end']['seek_ms']} and {result['back']['seek_ms']} ms")
EOF
