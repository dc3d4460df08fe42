# A sound server of our own with one null sink in the ring's format, for scripts that record
# what a program plays. Source it after defining $work, a started=() array of pids to end and
# a fail function; then startPulse, startRecording FILE [SINK] (default canto_sink), stopRecording.
startPulse() {
    export HOME=$work XDG_RUNTIME_DIR=$work PULSE_RUNTIME_PATH=$work PULSE_STATE_PATH=$work
    export PULSE_SERVER=unix:$work/native SDL_AUDIODRIVER=pulseaudio
    cat > "$work/server.pa" << PA
load-module module-native-protocol-unix socket=$work/native auth-anonymous=1
load-module module-null-sink sink_name=canto_sink rate=44100 format=s16le channels=2
set-default-sink canto_sink
PA
    pulseaudio -n -F "$work/server.pa" --exit-idle-time=-1 --system=false --daemonize=no \
        --use-pid-file=no --disallow-exit > "$work/pulseaudio.log" 2>&1 &
    started+=($!)
    for _ in $(seq 100); do pactl info > /dev/null 2>&1 && return 0; sleep 0.05; done
    fail "pulseaudio did not start"
}

recorderPid=""
startRecording() {
    parec --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 -d "${2:-canto_sink}.monitor" \
        > "$1" 2>> "$work/parec.log" &
    recorderPid=$!
    started+=($recorderPid)
    for _ in $(seq 100); do [[ -n $(pactl list short source-outputs) ]] && return 0; sleep 0.05; done
    fail "parec did not connect"
}

stopRecording() {
    sleep 0.3
    kill "$recorderPid" 2> /dev/null
    wait "$recorderPid" 2> /dev/null
    for _ in $(seq 100); do [[ -z $(pactl list short source-outputs) ]] && return 0; sleep 0.05; done
}
