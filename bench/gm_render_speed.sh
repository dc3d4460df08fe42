#!/usr/bin/env bash
# Render speed on real General MIDI material: every file of the openmsx set rendered to a
# 44,100 Hz WAV file by Canto (import --gm, then render), by FluidSynth (fluid-soundfont-gm) and
# by TiMidity++ (its configuration for the same soundfont), one process at a time and each on
# one thread (FluidSynth with synth.cpu-cores=1), and each file's real-time factor (seconds of sound per second of rendering) printed
# side by side, with Canto's factor over FluidSynth's. FluidSynth renders each file at every
# period size of FLUID_PERIODS (default 256 1024 4096) and counts its fastest; Canto and
# TiMidity++ render each file RUNS times (default 3, as many tries as FluidSynth's three sizes)
# and count their fastest, so a moment of load on the machine does not decide a file's figure.
# Needs: fluidsynth fluid-soundfont-gm timidity openttd-openmsx.
# Usage: bench/gm_render_speed.sh [BUILD_DIR] [MIDI_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
midi_dir=${2:-/usr/share/games/openttd/baseset/openmsx}
tool=$build/tools/canto-tool
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
for program in "$tool" fluidsynth timidity soxi; do
    command -v "$program" > /dev/null || { echo "gm_render_speed: $program is missing" >&2; exit 1; }
done
[[ -r $soundfont ]] || { echo "gm_render_speed: $soundfont is missing (fluid-soundfont-gm)" >&2; exit 1; }
work=$(mktemp -d /tmp/canto-gm-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# Wall time of a command in seconds; its output is discarded.
timed() {
    local start end
    start=$(now)
    "$@" > /dev/null 2>&1
    end=$(now)
    echo "$end - $start" | bc -l
}
runs=${RUNS:-3}
# The shortest of runs timings of a command.
bestOf() {
    local best="" taken i
    for ((i = 0; i < runs; ++i)); do
        taken=$(timed "$@")
        if [[ -z $best ]] || (( $(echo "$taken < $best" | bc -l) )); then best=$taken; fi
    done
    echo "$best"
}
ratio() { printf '%.1f' "$(echo "$1 / $2" | bc -l)"; }

periods=(${FLUID_PERIODS:-256 1024 4096})
# The fastest of FluidSynth's renders of a file over the period sizes, in seconds.
fluidBest() {
    local best="" taken period
    for period in "${periods[@]}"; do
        taken=$(timed fluidsynth -ni -q -r 44100 -o synth.cpu-cores=1 -o audio.period-size="$period" \
            -F "$work/fluid.wav" "$soundfont" "$1")
        if [[ -z $best ]] || (( $(echo "$taken < $best" | bc -l) )); then best=$taken; fi
    done
    echo "$best"
}

printf '%-26s %8s %10s %10s %10s %12s\n' file seconds Canto FluidSynth TiMidity++ Canto/Fluid
lowest=""
total=(0 0 0 0)
for midi in "$midi_dir"/*.mid; do
    name=$(basename "$midi" .mid)
    "$tool" import "$midi" --gm -o "$work/$name.img" 2> /dev/null
    canto=$(bestOf "$tool" render "$work/$name.img" -o "$work/canto.wav")
    fluid=$(fluidBest "$midi")
    timi=$(bestOf timidity -idqq -s 44100 -Ow -o "$work/timidity.wav" "$midi")
    lc=$(soxi -D "$work/canto.wav") lf=$(soxi -D "$work/fluid.wav") lt=$(soxi -D "$work/timidity.wav")
    versus=$(echo "($lc / $canto) / ($lf / $fluid)" | bc -l)
    printf '%-26s %8.1f %9sx %9sx %9sx %11.2fx\n' "$name" "$lc" "$(ratio "$lc" "$canto")" "$(ratio "$lf" "$fluid")" \
        "$(ratio "$lt" "$timi")" "$versus"
    if [[ -z $lowest ]] || (( $(echo "$versus < $lowest" | bc -l) )); then lowest=$versus; lowestName=$name; fi
    total=("$(echo "${total[0]} + $lc" | bc -l)" "$(echo "${total[1]} + $canto" | bc -l)"
           "$(echo "${total[2]} + $fluid" | bc -l)" "$(echo "${total[3]} + $timi" | bc -l)")
    totalFluidLength=$(echo "${totalFluidLength:-0} + $lf" | bc -l)
    totalTimidityLength=$(echo "${totalTimidityLength:-0} + $lt" | bc -l)
done
overall=$(echo "(${total[0]} / ${total[1]}) / ($totalFluidLength / ${total[2]})" | bc -l)
printf '%-26s %8.1f %9sx %9sx %9sx %11.2fx\n' "all files" "${total[0]}" "$(ratio "${total[0]}" "${total[1]}")" \
    "$(ratio "$totalFluidLength" "${total[2]}")" "$(ratio "$totalTimidityLength" "${total[3]}")" "$overall"
printf 'lowest Canto/Fluid: %.2fx (%s)\n' "$lowest" "$lowestName"
