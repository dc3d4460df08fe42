#!/usr/bin/env bash
# The committed phoneme table matches its readable source, and the encoder refuses a table
# whose values do not fit the stored form.
set -euo pipefail
build="$1"
source="$2"
command -v python3 > /dev/null || exit 77
work="$(mktemp -d "$build/phoneme_table.XXXXXX")"
trap 'rm -rf "$work"' EXIT

python3 "$source/scripts/encode_phonemes.py" "$source/speech/phonemes.tsv" "$work/phoneme_data.cpp"
if ! diff -u "$source/speech/phoneme_data.cpp" "$work/phoneme_data.cpp"; then
    echo "speech/phoneme_data.cpp is out of date: run scripts/encode_phonemes.py" >&2
    exit 1
fi

expect_refusal() {   # name, sed expression applied to the table
    sed "$2" "$source/speech/phonemes.tsv" > "$work/bad.tsv"
    if python3 "$source/scripts/encode_phonemes.py" "$work/bad.tsv" "$work/bad.cpp" 2> "$work/err"; then
        echo "encoder accepted a table with $1" >&2
        exit 1
    fi
    grep -q "$3" "$work/err" || { echo "no clear message for $1:" >&2; cat "$work/err" >&2; exit 1; }
}
# Row 4's f2 of 885 Hz is no multiple of 20; row 5's f1 jumping from 790 to 3000 Hz needs a delta of 221.
expect_refusal "an f2 off its 20 Hz grid" '/^4\taa/s/\t880\t/\t885\t/' "not a multiple of 20"
expect_refusal "a delta beyond a signed byte" '/^5\tao/s/^5\tao\t570/5\tao\t3000/' "does not fit in a signed byte"
expect_refusal "a missing row" '/^68\t/d' "rows missing"
