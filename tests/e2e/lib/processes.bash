# Scratch folders and the processes an end-to-end script started. Sourced, not run.

# stop_processes PID...: the last started first (clients before the servers they hang on),
# each sent SIGTERM and waited for; one still running after 5 s (a client whose server went
# first can block in it for good) is killed outright, so a cleanup never hangs. A server
# stopped after its clients ends cleanly and leaves nothing behind (a JACK server killed
# outright keeps its slot in the machine's registry of servers, which has room for few).
stop_processes() {
    local pids=("$@") i k
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
        kill "${pids[i]}" 2> /dev/null || { wait "${pids[i]}" 2> /dev/null; continue; }
        for ((k = 0; k < 50; ++k)); do
            kill -0 "${pids[i]}" 2> /dev/null || break
            sleep 0.1
        done
        kill -9 "${pids[i]}" 2> /dev/null
        wait "${pids[i]}" 2> /dev/null
    done
}

# e2e_scratch NAME: a scratch folder /tmp/canto-NAME.XXXXXX in `work` and an empty `started`
# list; at exit the processes in `started` are stopped and the folder removed (kept, and
# named, when CANTO_E2E_KEEP is set).
e2e_scratch() {
    work=$(mktemp -d "/tmp/canto-$1.XXXXXX")
    started=()
    trap e2e_cleanup EXIT
}

e2e_cleanup() {
    stop_processes "${started[@]}"
    [[ -n ${CANTO_E2E_KEEP:-} ]] && echo "kept $work" || rm -rf "$work"
}
