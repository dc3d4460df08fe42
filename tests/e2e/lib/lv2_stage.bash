# Shared steps of the LV2 end-to-end scripts: a scratch folder with cleanup, and make install
# staged into it, with LV2_PATH at the staged bundle folder. Sourced, not run.
. "$(dirname "${BASH_SOURCE[0]}")/processes.bash"

# lv2_begin BUILD_DIR SOURCE_DIR NAME: sets build, source, work and the cleanup of the
# processes a script adds to `started`.
lv2_begin() {
    build=$(cd "$1" && pwd)
    source=$(cd "$2" && pwd)
    e2e_scratch "$3"
}

fail() {
    echo "FAIL: $*"
    local log
    for log in "$work"/*.log; do [[ -s $log ]] && { echo "--- $log"; tail -20 "$log"; }; done
    exit 1
}

# lv2_require TOOL...: skip (exit 77) when a program is not installed.
lv2_require() {
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
}

# lv2_stage: make install into $work/stage; sets root (the staged prefix), bundle and LV2_PATH.
lv2_stage() {
    DESTDIR=$work/stage cmake --install "$build" > "$work/install.log" 2>&1 || fail "cmake --install failed"
    local prefix lv2dir
    prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
    lv2dir=$(sed -n 's/^CANTO_LV2_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")
    [[ $lv2dir == /* ]] || lv2dir=$prefix/$lv2dir
    root=$work/stage$prefix
    bundle=$work/stage$lv2dir/canto.lv2
    export LV2_PATH=$work/stage$lv2dir
}
