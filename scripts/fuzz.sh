#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) into build-fuzz/
# and runs them all side by side.
#
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]   run each target SECONDS (600)
#   bash scripts/fuzz.sh --seeds                 make fuzz/corpus/ anew
#
# KEEP=1 goes on from the corpora a previous run grew there.
# JOBS=N runs N processes per target on one shared corpus (default 1);
# JOBS_TARGET=N (JOBS_scan=3) sets it for one target. A target goes on
# after a finding (libFuzzer's fork mode): a campaign reports all it found.
# Every target works on a copy of its seeds in build-fuzz/campaign/TARGET/
# (corpus/ grows there, never in the repository); a crash, leak, timeout or
# memory overrun is kept in findings/ and named in the summary, which lists
# per target the executions, the coverage (cov: edges, ft: features), the
# corpus and the findings. The exit code is 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
bash scripts/deps.sh
CXX=clang++ bash scripts/build.sh build-fuzz -DWORTSIEB_FUZZ=ON -DWORTSIEB_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
bin=$repo/build-fuzz/fuzz

if [ "${1:-}" = "--seeds" ]; then
  rm -rf fuzz/corpus
  "$bin/make_seeds" fuzz/corpus
  find fuzz/corpus -type f | sort
  exit 0
fi

seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzzer.cc; do
    name=$(basename "$f" _fuzzer.cc)
    targets+=("$name")
  done
fi
campaign=$repo/build-fuzz/campaign
mkdir -p "$campaign"

pids=()
for t in "${targets[@]}"; do
  work=$campaign/$t
  if [ -n "${KEEP:-}" ] && [ -d "$work/corpus" ]; then
    rm -rf "$work/findings" "$work"/fuzz*.log   # go on from the corpus of the last run
  else
    rm -rf "$work"
    mkdir -p "$work/corpus"
  fi
  mkdir -p "$work/findings"
  cp fuzz/corpus/"$t"/* "$work/corpus/"
  jobs_var=JOBS_$t
  jobs=${!jobs_var:-${JOBS:-1}}
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="$repo/fuzz/dict/$t.dict")
  (
    cd "$work"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$bin/${t}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/findings/" -fork="$jobs" \
      -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      "${dict[@]}" "$work/corpus" > "$work/fuzz.log" 2>&1
  ) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || true; done

printf '%-10s %12s %8s %8s %8s %8s %6s\n' target executions exec/s cov ft corpus found
for t in "${targets[@]}"; do
  work=$campaign/$t
  # The last progress line of the fork-mode parent: "#EXECS: cov: N ft: N
  # corp: N exec/s N oom/timeout/crash: a/b/c time: Ns ...".
  last=$(grep -E '^#[0-9]+: cov:' "$work/fuzz.log" | tail -1 || true)
  execs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<< "$last")
  rate=$(sed -nE 's/.* exec\/s:? ([0-9]+).*/\1/p' <<< "$last")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<< "$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<< "$last")
  corpus=$(find "$work/corpus" -type f | wc -l)
  found=$(find "$work/findings" -type f | wc -l)
  printf '%-10s %12s %8s %8s %8s %8s %6s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
    "$corpus" "$found"
  if [ "$found" -gt 0 ]; then
    status=1
    find "$work/findings" -type f | sed 's/^/    /'
  fi
done
exit $status
