#!/usr/bin/env bash
# canto-tool trace against an independent Python model of the sequencer and transport, line
# for line: the built-in song to its end, ~200 random songs, named edge cases and a long song.
set -euo pipefail
build="$1"
source="$2"
command -v python3 > /dev/null || exit 77
tool="$build/tools/canto-tool"
lib="$source/tests/e2e/lib"
work="$(mktemp -d "$build/trace_reference.XXXXXX")"
trap 'rm -rf "$work"' EXIT
jobs="$(nproc 2> /dev/null || echo 4)"

# Sound programs and globals come from the built-in song; 200 seeds, the edge cases, one long song.
python3 -S "$lib/random_song.py" "$source/data/song.img" "$work" 1 200
python3 -S "$lib/random_song.py" "$source/data/song.img" "$work" --fixed
python3 -S "$lib/random_song.py" "$source/data/song.img" "$work" 1002 1 --long

# Every generated image must be valid for the tool, or the comparison proves nothing.
if ! printf '%s\n' "$work"/*.img | xargs -P "$jobs" -I{} sh -c '"$0" info "$1" > /dev/null' "$tool" {}; then
    echo "canto-tool info refused a generated image (message above)" >&2
    exit 1
fi

printf '%s\n' "$work"/*.img | xargs -P "$jobs" -I{} sh -c '"$0" trace "$1" > "$1.actual"' "$tool" {}
"$tool" trace > "$work/builtin.actual"
"$tool" trace --ticks 25 > "$work/builtin_25.actual"
"$tool" trace - < "$work/request_edges.img" > "$work/stdin.actual"
cp "$source/data/song.img" "$work/builtin"
python3 -S "$lib/reference_trace.py" --suffix .expected "$work"/*.img "$work/builtin"
python3 -S "$lib/reference_trace.py" --ticks 25 "$work/builtin" > "$work/builtin_25.expected"
python3 -S "$lib/reference_trace.py" "$work/request_edges.img" > "$work/stdin.expected"

# Prints the first differing line of two traces with two lines of context on either side.
show_difference() {   # name, expected, actual
    local hunk first
    hunk="$(diff "$2" "$3" | head -n 1 || true)"
    first="${hunk%%[acd,]*}"
    [[ "$hunk" == "$first"a* ]] && first=$((first + 1))
    echo "$1: traces differ from line $first (expected, then canto-tool):" >&2
    sed -n "$((first > 2 ? first - 2 : 1)),$((first + 2))p" "$2" | cut -c 1-240 | sed 's/^/  expected: /' >&2
    sed -n "$((first > 2 ? first - 2 : 1)),$((first + 2))p" "$3" | cut -c 1-240 | sed 's/^/  actual:   /' >&2
}

failures=0
checked=0
for expected in "$work"/*.expected; do
    actual="${expected%.expected}.actual"
    checked=$((checked + 1))
    if ! cmp -s "$expected" "$actual"; then
        show_difference "$(basename "${expected%.expected}")" "$expected" "$actual"
        failures=$((failures + 1))
    fi
done
if [ "$(wc -l < "$work/builtin.expected")" -lt 100 ]; then
    echo "the built-in song's trace is implausibly short" >&2
    failures=$((failures + 1))
fi
if [ "$failures" -gt 0 ]; then
    echo "$failures of $checked traces differ" >&2
    exit 1
fi
echo "$checked traces agree"
