#!/usr/bin/env bash
# Wave storage against a plain copy in the same run: writes and reads FILES mono 24-bit wave files
# of SECONDS at 48 kHz, copies the same number of bytes with dd, REPEAT times each, and prints the
# best and median times of both and their ratios (the best is the least disturbed by other load).
# The wave case runs twice: one file after the other, and each block's files shared out among
# the threads the print-master storage uses. Beside them, the same bytes in the wave case's
# pattern (FILES interleaved files, each through a 128 KiB buffer of its own) with plain copies
# instead of the wave layer.
# Usage: wave_vs_dd.sh BUILD_DIR [FILES SECONDS REPEAT]   (defaults: 128 files, 60 s: 1.1 GB; 3)
set -euo pipefail
build=${1:?build directory with bin/wave_bench}
files=${2:-128}
seconds=${3:-60}
repeat=${4:-3}
# The three cases take turns in each repeat, so a change in the machine's state (other load, the
# page cache, memory handed back to the host) falls on all of them alike.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for r in $(seq "$repeat"); do
    "$build/bin/wave_bench" --benchmark_filter="BM_(WaveWriteRead|WaveWriteReadShared|DdCopy|PlainInterleavedWriteRead)/$files/$seconds/" \
        --benchmark_format=json >"$out/$r.json"
done
python3 - "$out"/*.json <<'PY'
import json, sys
import statistics
times, size = {}, {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b["name"].split("/")[0]
        times.setdefault(name, []).append(b["real_time"])
        size[name] = b["bytes_per_second"] * b["real_time"] / 1e3  # bytes moved each way
for name, label in (("BM_WaveWriteRead", "wave write+read"), ("BM_WaveWriteReadShared", "wave, threads"),
                    ("BM_DdCopy", "dd copy"),
                    ("BM_PlainInterleavedWriteRead", "plain interleaved")):
    t = times[name]
    print(f"{label:16} best {min(t):7.0f} ms ({size[name] / min(t) / 1e3:7.1f} MB/s)  median {statistics.median(t):7.0f} ms")
wave, dd = times["BM_WaveWriteRead"], times["BM_DdCopy"]
print(f"wave / dd: {min(dd) / min(wave):.2f}x best, {statistics.median(dd) / statistics.median(wave):.2f}x median")
shared = times["BM_WaveWriteReadShared"]
print(f"wave on the storage's threads / dd: {min(dd) / min(shared):.2f}x best, "
      f"{statistics.median(dd) / statistics.median(shared):.2f}x median")
plain = times["BM_PlainInterleavedWriteRead"]
print(f"plain interleaved / dd: {min(dd) / min(plain):.2f}x best; "
      f"wave / plain interleaved: {min(plain) / min(wave):.2f}x best, "
      f"{statistics.median(plain) / statistics.median(wave):.2f}x median")
PY
