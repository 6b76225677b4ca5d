#!/bin/bash
# filter_rules.sh: "wortsieb -f" for a user with many rules, beside its
# floor and the peer filter script, on workloads that are generated once
# and kept.
#
# usage: bench/filter_rules.sh PROGRAM WORKLOAD ...
#   PROGRAM    the built program, e.g. build/wortsieb
#   WORKLOAD   a directory written by "many_messages.py GEN DIR M --rules R"
#              (or by "gen.py filter DIR --messages M --rules R"); a missing
#              one is made first, its size read from a name ending in the
#              number of messages, e.g. /tmp/f5000/m100000
# environment:
#   RUNS=5     timed runs of program, floor and peer, taken in turn; run 0 warms up
#   RULES=5000 rules of a generated workload; SEED=1
#   PEER=1     0 leaves the peer script out (it takes seconds at 100,000 messages)
#   BENCH=../shared/bench      where gen.py and peer_filter.pl are (from the checkout)
#   FLOOR=<program's dir>/bench/rewrite_floor_bench   the floor program
#   BEFORE=   another build of the program (e.g. the one before a change),
#             timed in each round right after the floor, with its own copy
#             of the stored rules; its ratio to the same floor is printed
#             and its file compared with the program's
#
# The floor is what any rewrite of the file costs: the same file read and
# written anew beside itself in 1 MB blocks, forced to disk and renamed over
# the old one, which frees the old file's blocks and pages (one process,
# bench/rewrite_floor_bench from the program's build). For comparison with
# earlier figures, dd with conv=fsync is timed too, without its rename.
# The rules are stored
# once with "-s" (from the first workload's upload); every -f run filters a
# fresh copy of the workload's exchange file. Prints medians of wall time
# and peak memory (maximum resident set size), the median of the ratios
# program / floor of runs taken next to each other, program / peer, and
# whether both wrote the same file.
set -u
export LC_ALL=C
[ $# -ge 2 ] || { echo "usage: filter_rules.sh PROGRAM WORKLOAD ..." >&2; exit 2; }
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
shift
runs=${RUNS:-5}
rules=${RULES:-5000}
seed=${SEED:-1}
peer=${PEER:-1}
bench=$(cd "${BENCH:-../shared/bench}" 2> /dev/null && pwd)
[ -f "$bench/peer_filter.pl" ] || { echo "filter_rules.sh: no peer_filter.pl in ${BENCH:-../shared/bench}; set BENCH" >&2; exit 2; }
floor=${FLOOR:-$(dirname "$program")/bench/rewrite_floor_bench}
[ -x "$floor" ] || { echo "filter_rules.sh: no floor program $floor; build with WORTSIEB_BENCH=ON or set FLOOR" >&2; exit 2; }
floor=$(cd "$(dirname "$floor")" && pwd)/$(basename "$floor")
box_id=QX
timer=/usr/bin/time
[ -x "$timer" ] || { echo "filter_rules.sh: $timer is needed for peak memory" >&2; exit 2; }

for dir in "$@"; do
    if [ ! -f "$dir/exchange.txt" ]; then
        m=$(basename "$dir" | grep -o '[0-9]*$')
        [ -n "$m" ] || { echo "filter_rules.sh: no workload in $dir and no size in its name" >&2; exit 2; }
        echo "generating $dir: $m messages, $rules rules (seed $seed) ..."
        python3 "$here/many_messages.py" "$bench/gen.py" "$dir" "$m" --rules "$rules" --seed "$seed" > /dev/null || exit 1
    fi
done

workloads=()
for dir in "$@"; do workloads+=("$(cd "$dir" && pwd)"); done
set -- "${workloads[@]}"

work=$(mktemp -d -t wsf.XXXXXX)
trap 'rm -rf "$work"' EXIT
box=$work/box
mkdir -p "$box"
cp "$program" "$box/wortsieb"
# Key 1 over user name, group, sender and subject pattern, as run.sh sets it up.
printf '* 1 0 4   0 31 1 30   31 31 1 30   62 51 1 50   113 31 1 30\r\n' > "$box/wortsieb.KEY"
cd "$box"
"$box/wortsieb" -s $box_id 0 "$box/answer.txt" "$1/rules-upload.txt" > "$work/store.log" 2>&1
banner=$(head -n 1 "$work/store.log" | tr -d '\r')
before=${BEFORE:-}
if [ -n "$before" ]; then
    before_box=$work/before
    mkdir -p "$before_box"
    for f in "$box"/wortsieb.*; do cp "$f" "$before_box/"; done
    cp "$before" "$before_box/wortsieb"
fi
notice=${banner#Wortsieb 1.60 28.3.1997 }

measure() {   # measure LOG CMD ...: sets secs and kb
    local out=$1 t0 t1
    shift
    t0=$EPOCHREALTIME
    $timer -v -o "$work/time.txt" "$@" > "$out" 2> /dev/null
    t1=$EPOCHREALTIME
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "program: $program; $runs runs each, in turn; medians"
for dir in "$@"; do
    messages=$(grep -a -c '^#[PA]' "$dir/exchange.txt")
    count=$(grep -c -v '^#' "$dir/rules.tsv")
    t_prog=() k_prog=() t_floor=() k_floor=() ratio=() t_dd=() ratio_dd=() t_peer=() k_peer=()
    t_before=() k_before=() ratio_before=()
    for i in $(seq 0 "$runs"); do
        cp "$dir/exchange.txt" "$box/ex.txt"
        measure "$work/program.log" "$box/wortsieb" -f $box_id "$box/ex.txt"
        p=$secs
        [ "$i" = 0 ] || { t_prog+=("$secs"); k_prog+=("$kb"); }
        cp "$dir/exchange.txt" "$work/floor.txt"
        measure /dev/null "$floor" "$work/floor.txt"
        [ "$i" = 0 ] || { t_floor+=("$secs"); k_floor+=("$kb"); ratio+=("$(awk -v a="$p" -v b="$secs" 'BEGIN { printf "%.4f", a / b }')"); }
        if [ -n "$before" ]; then
            f_secs=$secs
            cp "$dir/exchange.txt" "$before_box/ex.txt"
            measure "$work/before.log" "$before_box/wortsieb" -f $box_id "$before_box/ex.txt"
            [ "$i" = 0 ] || { t_before+=("$secs"); k_before+=("$kb"); ratio_before+=("$(awk -v a="$secs" -v b="$f_secs" 'BEGIN { printf "%.4f", a / b }')"); }
        fi
        cp "$dir/exchange.txt" "$work/dd.txt"
        measure /dev/null dd if="$work/dd.txt" of="$work/dd.tmp" bs=1M conv=fsync status=none
        mv "$work/dd.tmp" "$work/dd.txt"
        [ "$i" = 0 ] || { t_dd+=("$secs"); ratio_dd+=("$(awk -v a="$p" -v b="$secs" 'BEGIN { printf "%.4f", a / b }')"); }
        if [ "$peer" != 0 ]; then
            rm -f "$work/peer.txt"
            measure "$work/peer.log" perl "$bench/peer_filter.pl" --notice "$notice" $box_id "$dir/rules.tsv" "$dir/exchange.txt" "$work/peer.txt"
            [ "$i" = 0 ] || { t_peer+=("$secs"); k_peer+=("$kb"); }
        fi
    done
    p=$(median "${t_prog[@]}") f=$(median "${t_floor[@]}")
    printf 'filter: %d messages, %d rules\n' "$messages" "$count"
    printf '  %-16s %9.4f s %9d kB  %8.2f us/message\n' "program -f" "$p" "$(median "${k_prog[@]}")" \
        "$(awk -v t="$p" -v m="$messages" 'BEGIN { print 1e6 * t / (m > 0 ? m : 1) }')"
    printf '  %-16s %9.4f s %9d kB\n' "floor" "$f" "$(median "${k_floor[@]}")"
    sorted=$(printf '%s\n' "${ratio[@]}" | sort -g)
    echo "  program / floor $(median "${ratio[@]}") (median of pairs; lowest $(head -n 1 <<< "$sorted"), highest $(tail -n 1 <<< "$sorted"))"
    if [ -n "$before" ]; then
        printf '  %-16s %9.4f s %9d kB\n' "before -f" "$(median "${t_before[@]}")" "$(median "${k_before[@]}")"
        sorted=$(printf '%s\n' "${ratio_before[@]}" | sort -g)
        echo "  before / floor  $(median "${ratio_before[@]}") (median of pairs; lowest $(head -n 1 <<< "$sorted"), highest $(tail -n 1 <<< "$sorted"))"
        if cmp -s "$box/ex.txt" "$before_box/ex.txt"; then
            echo "  output: program and before wrote the same file"
        else
            echo "  output: program and before DIFFER ($(cmp "$box/ex.txt" "$before_box/ex.txt" 2>&1 | head -n 1))"
        fi
    fi
    printf '  %-16s %9.4f s  (rename not timed); program / dd %s\n' "dd conv=fsync" "$(median "${t_dd[@]}")" "$(median "${ratio_dd[@]}")"
    if [ "$peer" != 0 ]; then
        q=$(median "${t_peer[@]}")
        printf '  %-16s %9.4f s %9d kB\n' "peer_filter.pl" "$q" "$(median "${k_peer[@]}")"
        echo "  program / peer  $(awk -v a="$p" -v b="$q" 'BEGIN { printf "%.3f", a / b }')"
        if cmp -s "$box/ex.txt" "$work/peer.txt"; then
            echo "  output: program and peer wrote the same file"
        else
            echo "  output: program and peer DIFFER ($(cmp "$box/ex.txt" "$work/peer.txt" 2>&1 | head -n 1))"
        fi
        echo "  caught (\"Filtern:\" lines): program $(grep -a -c '^Filtern: ' "$work/program.log"), peer $(grep -a -c '^Filtern: ' "$work/peer.log")"
    fi
done
