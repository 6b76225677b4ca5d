#!/usr/bin/env bash
# run_briefly.sh FUZZER SEEDS SCRATCH SECONDS [FLAGS...]: runs one fuzz
# target for SECONDS on a fresh copy of its seeds (found inputs stay in
# SCRATCH); fails when the target crashes, leaks, times out on an input
# or exceeds its memory.
set -euo pipefail
fuzzer=$1 seeds=$2 scratch=$3 seconds=$4
shift 4
rm -rf "$scratch"
mkdir -p "$scratch/corpus" "$scratch/findings"
cp "$seeds"/* "$scratch/corpus/"
cd "$scratch"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$scratch/findings/" "$@" "$scratch/corpus"
