#!/usr/bin/env bash
# The LV2 bundle from a staged make install: its files and its one export, its data as lv2info
# and lv2_validate read it (the 22 master-effect ports named and ranged as the bank format has
# them), and the lilv host's suite (tests/lv2/lv2_plugin_test.cpp) against the staged bundle.
# Usage: lv2_plugin.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/lv2_stage.bash"
lv2_begin "$1" "$2" lv2
lv2_require lv2ls lv2info nm
[[ -x $build/tests/lv2/lv2_plugin_test ]] || { echo "skipped: the LV2 suite is not built"; exit 77; }
lv2_stage
plugin=urn:canto:lv2

for file in manifest.ttl canto.ttl canto.so; do
    [[ -f $bundle/$file ]] || fail "not installed: $bundle/$file"
done
exports=$(nm -D --defined-only "$bundle/canto.so" | awk '$2 ~ /^[TDBRVW]$/ {print $3}')
[[ $exports == lv2_descriptor ]] || fail "canto.so exports more than lv2_descriptor: $exports"

lv2ls > "$work/lv2ls.txt" 2> "$work/lv2ls.log" || fail "lv2ls failed"
grep -qx "$plugin" "$work/lv2ls.txt" || fail "lv2ls does not list $plugin"
lv2info "$plugin" > "$work/info.txt" 2> "$work/lv2info.log" || fail "lv2info failed"
[[ -s $work/lv2info.log ]] && fail "lv2info complains about the bundle"

# The ports as lv2info reads them, against the names the bank format gives the globals bytes
# (as canto-tool export-bank writes them).
"$root/bin/canto-tool" export-bank "$source/data/song.img" -o "$work/bank.toml" 2> "$work/export.log" ||
    fail "export-bank failed"
python3 - "$work/info.txt" "$work/bank.toml" << 'PY' || fail "the ports are not as expected"
import re, sys
info, bank = open(sys.argv[1]).read(), open(sys.argv[2]).read()
ports = {}
parts = re.split(r"\n\s*Port (\d+):\n", info)
for index, body in zip(parts[1::2], parts[2::2]):
    fields = dict(re.findall(r"^\s*(Symbol|Name|Minimum|Maximum|Default):\s*(.*)$", body, re.M))
    fields["types"] = " ".join(re.findall(r"#(\w+Port)", body))
    ports[int(index)] = fields
globals_section = bank.split("[globals]", 1)[1].split("\n[", 1)[0]
names = re.findall(r"^([\w.]+) = \d+$", globals_section, re.M)
assert len(names) == 22, f"{len(names)} globals names in the export"
assert sorted(ports) == list(range(26)), f"ports {sorted(ports)}"
assert "AtomPort" in ports[0]["types"] and "InputPort" in ports[0]["types"], ports[0]
assert [ports[i]["Symbol"] for i in (2, 3)] == ["out_left", "out_right"]
for i, name in enumerate(names):
    p = ports[4 + i]
    assert p["Name"] == name, f"port {4 + i} is {p['Name']}, the bank calls byte {i} {name}"
    assert p["Symbol"] == name.replace(".", "_"), p
    assert "ControlPort" in p["types"], p
    assert (float(p["Minimum"]), float(p["Maximum"]), float(p["Default"])) == (-1, 127, -1), p
print(f"lv2info: 26 ports, the 22 master-effect ports {names[0]} .. {names[-1]}, -1 (bank) .. 127")
PY

if command -v lv2_validate > /dev/null && command -v sord_validate > /dev/null; then
    lv2_validate "$bundle"/*.ttl > "$work/validate.log" 2>&1 || fail "lv2_validate failed"
    grep -q "Found 0 errors" "$work/validate.log" || fail "lv2_validate finds errors"
    grep -i "warn" "$work/validate.log" && fail "lv2_validate warns"
    echo "lv2_validate: $(grep 'Found' "$work/validate.log")"
fi

mkdir -p "$work/host"
CANTO_TOOL=$root/bin/canto-tool CANTO_SOURCE_DIR=$source CANTO_WORK_DIR=$work/host \
    timeout 300 "$build/tests/lv2/lv2_plugin_test" > "$work/suite.log" 2>&1 || fail "the lilv host's suite failed"
grep -E '^\[ *(OK|PASSED) *\]' "$work/suite.log"
