# Shared steps of the Windows end-to-end scripts: tool checks, the cross build of the
# Windows tree into BUILD_DIR/win32, and a private Wine prefix. Sourced, not run.

# win32_require TOOL...: skip (exit 77) when a required program is not installed.
win32_require() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" > /dev/null 2>&1; then
            echo "skipped: $tool is not installed" >&2
            exit 77
        fi
    done
}

# win32_build BUILD_DIR SOURCE_DIR: configure and build the Windows tree in BUILD_DIR/win32.
# Scripts may run in parallel, so the build is serialised on a lock file.
win32_build() {
    local build=$1/win32 source=$2
    mkdir -p "$build"
    (
        flock 9
        cmake -S "$source/windows" -B "$build" -DCMAKE_BUILD_TYPE=MinSizeRel \
            -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-i686.cmake" > "$build/configure.log" 2>&1 ||
            { cat "$build/configure.log" >&2; exit 1; }
        cmake --build "$build" -j "$(nproc)" > "$build/build.log" 2>&1 ||
            { tail -n 60 "$build/build.log" >&2; exit 1; }
    ) 9> "$1/win32.lock"
}

# wine_prefix DIR: use (and on first use create) a private 32-bit Wine prefix in DIR, with
# its server kept running until the script stops it (wineserver -k): a server that ends when
# its last program does can be on its way out as the next one connects, which then fails
# ("recvmsg: Connection reset by peer"), most often on a loaded machine.
# The first start runs wineboot, which takes a while; later starts reuse the prefix.
wine_prefix() {
    export WINEPREFIX=$1 WINEARCH=win32 WINEDEBUG=-all
    # No prompts for the .NET and HTML runtimes, which nothing here needs.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
        mkdir -p "$WINEPREFIX"
        timeout 180 wineboot -i > "$WINEPREFIX.boot.log" 2>&1 || { cat "$WINEPREFIX.boot.log" >&2; return 1; }
    fi
    timeout 60 wineserver -w || true
    wineserver -p
}
