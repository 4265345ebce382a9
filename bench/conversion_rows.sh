#!/usr/bin/env bash
# The conversion-throughput figures in one run, each beside its anchor, with the machine's load:
#   whole conversions (same rate OTMF <-> RPL, OTMF -> IMF against a copy of the input's files,
#   OTMF -> IMF through vantor_cli against dd conv=fsync of as many bytes as the track file;
#   rate changes through vantor_cli, RPL -> OTMF and OTMF -> OTMF at 24 -> 25 and OTMF -> OTMF at
#   23.976 -> 24, against plain libsamplerate best sinc on all cores in both of its layouts, one
#   converter of 128/cores channels per thread and 4-channel converters, each rate change's ratio
#   taken against the faster of the two), 128 mono wave files written and read against dd of the
#   same bytes, IMF writing against dd conv=fsync of as many bytes and against the frame encoder
#   alone, and opening and seeking long OTMF masters.
# Usage: conversion_rows.sh BUILD_DIR [MINUTES] [SEEK_MINUTES]   (defaults 2 and 30)
# Bench data goes under $VANTOR_BENCH_DIR (default /tmp/vantor_rows) and is removed afterwards.
set -euo pipefail
build=${1:?Release build directory with the bench programs in bin/}
minutes=${2:-2}
seek_minutes=${3:-30}
data=${VANTOR_BENCH_DIR:-/tmp/vantor_rows}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT

load() { echo "load: $(uptime | sed 's/.*load average: //') on $(nproc) cores"; }

echo "== whole conversions, $minutes min"; load
VANTOR_BENCH_DIR="$data/engine" "$build/bin/bench_engine_conversion" "$minutes"
echo "== 128 mono wave files x 60 s, write + read against dd"; load
VANTOR_BENCH_DIR="$data/wave" "$here/tavrel_master_file/wave_vs_dd.sh" "$build" 128 60 3
echo "== IMF writing against dd conv=fsync of as many bytes and the frame encoder alone, $minutes min"; load
"$build/bin/bench_iab_raw_write" "$minutes" "$data/iab_raw.mxf"
echo "== open and seek to the end of a $seek_minutes-minute OTMF master"; load
VANTOR_BENCH_DIR="$data/otmf" "$build/bin/otmf_event_bench" "$seek_minutes"
load
