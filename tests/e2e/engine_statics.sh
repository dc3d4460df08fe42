#!/usr/bin/env bash
# The engine library keeps no state of its own: every symbol it defines outside its code is
# read-only (tables, texts), so all mutable state lives in the engine and player objects and
# two of them never share any.
# Usage: engine_statics.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
library=$build/libcanto_engine.a
[[ -f $library ]] || { echo "FAIL: $library not built"; exit 1; }
command -v nm > /dev/null || { echo "SKIP: nm not installed"; exit 77; }
# Objects by section: zeroed or initialised writable data, thread-local data and common
# symbols; read-only data after relocation (.data.rel.ro) is fine, and so is the exception
# personality reference the compiler adds.
writable=$(nm -C --format=sysv "$library" | awk -F'|' '
    $4 ~ /OBJECT|COMMON/ && $7 !~ /\.data\.rel\.ro/ && $1 !~ /^DW\.ref\./ &&
    $7 ~ /^(\.bss|\.data|\.sbss|\.sdata|\.tbss|\.tdata|COMMON|\*COM\*)/ { print $1 " (" $7 ")" }')
if [[ -n $writable ]]; then
    echo "FAIL: writable static data in the engine library:"
    echo "$writable"
    exit 1
fi
echo "PASS: no writable static data in the engine library"
