# Stopping the processes an end-to-end script started. Sourced, not run.

# stop_processes PID...: SIGTERM to each, the last started first (clients before the servers
# they hang on), then waits for each; one still running after 5 s (a client whose server went
# first can block in it for good) is killed outright, so a cleanup never hangs.
stop_processes() {
    local pid i
    local pids=("$@")
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2> /dev/null; done
    for pid in "${pids[@]}"; do
        for ((i = 0; i < 50; ++i)); do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2> /dev/null
        wait "$pid" 2> /dev/null
    done
}
