#!/usr/bin/env bash
# The engine's unit tests built to WebAssembly pass under Node.js: the browser's numeric paths
# (no SSE instructions) meet the same exact oracles as the native ones.
# usage: web_unit_tests.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")

for tool in emcmake emcc node flock; do
    if ! command -v "$tool" > /dev/null 2>&1; then
        echo "skipped: $tool is not installed" >&2
        exit 77
    fi
done
# emscripten's JavaScript optimiser needs Debian's Node.js modules; a Node.js from elsewhere
# does not look there by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

tree=$build/web-tests
mkdir -p "$tree"
(
    flock 9
    emcmake cmake -S "$source/web" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCANTO_WEB_TESTS=ON \
        > "$tree/configure.log" 2>&1 || { cat "$tree/configure.log" >&2; exit 1; }
    cmake --build "$tree" -j 4 > "$tree/build.log" 2>&1 || { tail -n 60 "$tree/build.log" >&2; exit 1; }
) 9> "$build/web-tests.lock"

passed=0
failed=0
while read -r name; do
    [[ -n "$name" ]] || continue
    log=$tree/tests/$name.log
    if (cd "$tree/tests" && timeout 300 node "$name.js") > "$log" 2>&1 &&
        grep -q '^\[  PASSED  \]' "$log" && ! grep -q '^\[  FAILED  \]' "$log"; then
        echo "wasm $name: $(grep '^\[  PASSED  \]' "$log")"
        passed=$((passed + 1))
    else
        echo "FAIL: wasm $name" >&2
        grep -v '^var Module' "$log" | tail -n 40 >&2
        failed=$((failed + 1))
    fi
done < "$tree/unit_tests.txt"

echo "$passed suites passed, $failed failed"
[[ $failed -eq 0 && $passed -gt 0 ]]
