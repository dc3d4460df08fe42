#!/bin/bash
# Builds the render test with clang++ and checks the golden render hash there too, so gcc
# and clang builds are held to the same bits. Usage: clang_determinism.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$1
source_dir=$2
if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not found: skipped"
    exit 77
fi
clang_dir=$build_dir/clang
cmake -S "$source_dir" -B "$clang_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DCANTO_BUILD_BENCH=OFF >"$clang_dir.log" 2>&1 || { cat "$clang_dir.log"; exit 1; }
cmake --build "$clang_dir" --target render_tool_test -j"$(nproc)" >>"$clang_dir.log" 2>&1 || { tail -50 "$clang_dir.log"; exit 1; }
"$clang_dir/tests/render_tool_test" --gtest_filter='RenderTool.SameSeedIsBitIdenticalForEveryBlockSize'
