#!/usr/bin/env bash
# Peak memory of the jobs that meet a whole table, in one run: "-s" storing
# 500,000 and 2,000,000 rules into an empty table, then "-l" over the
# 2,000,000 rules and "-r" of them. Each job's peak is its maximum resident
# size (GNU time's "Maximum resident set size"), given beside the bound of
# 64 MB that every one of them keeps, as peak / bound. With a second program
# (for example the build before a change) every job runs with both, in
# turns, on tables of the same rules, and the figures stand side by side
# with the ratios new / old of time and of peak.
#
# usage: bench/memory.sh PROGRAM [OLD PROGRAM]
# environment: WORK (directory for the workloads and boxes, default a fresh
#              one under /tmp, removed at the end unless KEEP=1; workloads
#              already in it are used again), SIZES ("500000 2000000"),
#              SEED (1); the workloads come from the shared gen.py
#              (SHARED_BENCH, default ../shared/bench beside the checkout).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shared=$(cd "${SHARED_BENCH:-$here/../../shared/bench}" && pwd)
new=$(realpath "$1")
old=${2:+$(realpath "$2")}
sizes=${SIZES:-500000 2000000}
seed=${SEED:-1}
bound_kb=$((64 * 1024))
[ -x /usr/bin/time ] || { echo "memory.sh: needs GNU time (/usr/bin/time)" >&2; exit 2; }
[ -x "$new" ] || { echo "memory.sh: no program at $new" >&2; exit 2; }
if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/wortsieb-memory.XXXXXX")
  [ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
fi

# The upload of SIZE rules: 25 rules for each of SIZE / 25 users.
upload() {
  local dir=$work/upload$1
  if [ ! -f "$dir/store-upload.txt" ]; then
    python3 "$shared/gen.py" store "$dir" --users $(($1 / 25)) --rules 25 --seed "$seed" > /dev/null
  fi
  echo "$dir/store-upload.txt"
}

# A box directory with a copy of PROGRAM and the installation's key file.
new_box() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$2" "$1/wortsieb"
  printf '* 1 0 4   0 31 1 30   31 31 1 30   62 51 1 50   113 31 1 30\r\n' > "$1/wortsieb.KEY"
}

# Runs a job in its box; sets secs and kb.
measure() {
  local box=$1 log=$2
  shift 2
  (cd "$box" && /usr/bin/time -v -o "$log.time" ./wortsieb "$@" > "$log" 2>&1)
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$log.time")
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log.time")
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

if [ -n "$old" ]; then
  printf '%-24s %9s %9s %8s %9s %9s %8s %9s %9s\n' job "new s" "new MB" "new/64" "old s" "old MB" \
    "old/64" "s n/o" "MB n/o"
else
  printf '%-24s %9s %9s %8s\n' job "s" "MB" "peak/64"
fi
# One row: the job's figures with each program.
row() {
  local name=$1 ns=$2 nk=$3 os=${4:-} ok=${5:-}
  if [ -n "$old" ]; then
    printf '%-24s %9.3f %9.1f %8s %9.3f %9.1f %8s %9s %9s\n' "$name" "$ns" "$(ratio "$nk" 1024)" \
      "$(ratio "$nk" $bound_kb)" "$os" "$(ratio "$ok" 1024)" "$(ratio "$ok" $bound_kb)" \
      "$(ratio "$ns" "$os")" "$(ratio "$nk" "$ok")"
  else
    printf '%-24s %9.3f %9.1f %8s\n' "$name" "$ns" "$(ratio "$nk" 1024)" "$(ratio "$nk" $bound_kb)"
  fi
}

programs=(new)
[ -n "$old" ] && programs+=(old)
declare -A path=([new]=$new [old]=$old)
last=""
for size in $sizes; do
  file=$(upload "$size")
  declare -A s=() k=()
  for p in "${programs[@]}"; do
    new_box "$work/box-$p" "${path[$p]}"
    measure "$work/box-$p" "$work/s$size-$p.log" -s QX 0 "$work/box-$p/answer.txt" "$file"
    s[$p]=$secs k[$p]=$kb
  done
  row "-s, $size rules" "${s[new]}" "${k[new]}" "${s[old]:-}" "${k[old]:-}"
  last=$size
done

# The largest table stays in each box for the jobs over the whole table.
for job in l r; do
  declare -A s=() k=()
  for p in "${programs[@]}"; do
    measure "$work/box-$p" "$work/$job$last-$p.log" "-$job"
    s[$p]=$secs k[$p]=$kb
  done
  row "-$job, $last rules" "${s[new]}" "${k[new]}" "${s[old]:-}" "${k[old]:-}"
done
listed() { tr -d '\r' < "$1" | grep -a -F '|'; }   # the rules of a listing
if [ -n "$old" ] && ! cmp -s <(listed "$work/l$last-new.log") <(listed "$work/l$last-old.log"); then
  echo "memory.sh: the programs list the table differently ($work/l$last-*.log)" >&2
  exit 1
fi
