#!/usr/bin/env bash
# Carrying out a long list of an unfinished save: an RPL output (the 20-second demonstration
# master, 14 wave files) is left with a list of LINES lines made by hand ("<descriptor>.commit",
# each line giving a wave file the length it has), and a same-rate conversion into that output,
# which carries the list out before it writes, is timed against the same conversion without a list.
# Each is run REPEAT times, in turns; the best and median times and the list's share are printed
# with the machine's load.
# Usage: pending_list.sh BUILD_DIR [LINES REPEAT]   (defaults: 300000 lines, 3)
# Files go under $VANTOR_BENCH_DIR (default a new folder in /tmp), on a disk that syncs for real.
set -euo pipefail
build=${1:?build directory with bin/vantor_cli and bin/vantor_demo_master}
lines=${2:-300000}
repeat=${3:-3}
data=${VANTOR_BENCH_DIR:-$(mktemp -d)}
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
load() { echo "load: $(uptime | sed 's/.*load average: //') on $(nproc) cores"; }

"$build/bin/vantor_demo_master" "$data/in.tavrel" >/dev/null
convert() { "$build/bin/vantor_cli" -i "$data/in.tavrel" -o "$data/out" -f rpl >"$data/lines.txt" 2>&1; }
convert
# The list: each wave file's length, from its data chunk's size (mono, 24-bit), over and over.
python3 - "$data/out" "$lines" >"$data/list" <<'PY'
import os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
waves = []
for name in sorted(os.listdir(folder)):
    if name.endswith(".wav"):
        head = open(os.path.join(folder, name), "rb").read(4096)
        at = head.find(b"data")
        waves.append((name, struct.unpack("<I", head[at + 4:at + 8])[0] // 3))
print("vantor rpl save 1")
for i in range(count):
    name, frames = waves[i % len(waves)]
    print(f"length\t{name}\t{frames}")
print("end")
PY

declare -a with without
for r in $(seq "$repeat"); do
    cp "$data/list" "$data/out/dub_out.rpl.commit"
    sync
    start=$(date +%s.%N)
    convert
    with+=("$(echo "$(date +%s.%N) - $start" | bc)")
    [ ! -e "$data/out/dub_out.rpl.commit" ] || { echo "the list was not carried out"; cat "$data/lines.txt"; exit 1; }
    sync
    start=$(date +%s.%N)
    convert
    without+=("$(echo "$(date +%s.%N) - $start" | bc)")
done
load
python3 - "${with[*]}" "${without[*]}" "$lines" <<'PY'
import statistics, sys
w = [float(x) for x in sys.argv[1].split()]
o = [float(x) for x in sys.argv[2].split()]
print(f"conversion with a {int(sys.argv[3])}-line list: best {min(w):.2f} s, median {statistics.median(w):.2f} s")
print(f"the same without a list:          best {min(o):.2f} s, median {statistics.median(o):.2f} s")
print(f"the list's share (best - best):   {min(w) - min(o):.2f} s")
PY
