#!/usr/bin/env bash
# canto-tool import and export-bank as the composer uses them: the song's sources compile to the
# committed image, its exported bank compiles to the same image again, and damaged input ends
# with exit 1 and a message naming the place.
# Usage: bank_commands.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
tool=$build/tools/canto-tool
[[ -x $tool ]] || { echo "FAIL: $tool not built"; exit 1; }
work=$(mktemp -d /tmp/canto-bank.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$tool" import "$source/data/song.mid" --bank "$source/data/song_bank.toml" -o "$work/song.img" 2> "$work/import.err" ||
    fail "import of the song: $(cat "$work/import.err")"
# The song keeps one controller-7 event on its kick's channel, which reads no controller: a
# warning is allowed, dropped events are not.
grep -qv ': warning: ' "$work/import.err" && fail "the song's import dropped events: $(cat "$work/import.err")"
cmp -s "$work/song.img" "$source/data/song.img" || fail "import does not reproduce data/song.img"

"$tool" export-bank "$work/song.img" -o "$work/exported.toml" || fail "export-bank"
"$tool" import "$source/data/song.mid" --bank "$work/exported.toml" -o - > "$work/again.img" || fail "import of the export"
cmp -s "$work/again.img" "$source/data/song.img" || fail "the exported bank does not compile to the same image"

head -c 100 "$source/data/song.mid" > "$work/cut.mid"
"$tool" import "$work/cut.mid" --bank "$source/data/song_bank.toml" -o "$work/cut.img" 2> "$work/cut.err"
[[ $? == 1 ]] || fail "a truncated MIDI file did not exit 1"
grep -q "cut.mid: byte [0-9]*: " "$work/cut.err" || fail "no byte offset in: $(cat "$work/cut.err")"
[[ -e $work/cut.img ]] && fail "an image was written for a truncated MIDI file"

printf '[program.0]\noscillator1.mod = 1\n' > "$work/bad.toml"
"$tool" import "$source/data/song.mid" --bank "$work/bad.toml" -o "$work/bad.img" 2> "$work/bad.err"
[[ $? == 1 ]] || fail "a bad bank did not exit 1"
grep -q "bad.toml:2: .*oscillator1.mod" "$work/bad.err" || fail "no file:line in: $(cat "$work/bad.err")"

"$tool" import "$source/data/song.mid" -o "$work/x.img" 2> /dev/null
[[ $? == 2 ]] || fail "import without --bank is not a usage error"
echo "ok"
