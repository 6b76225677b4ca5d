#!/bin/bash
# list_query.sh: the console listing of every rule ("wortsieb -l") and of
# one user's rules ("wortsieb -q"), beside the sqlite3 command-line tool
# reading the same rules from the peer's table of the shared workloads.
#
# usage: bench/list_query.sh PROGRAM [WORK DIRECTORY] [USERS]
#   PROGRAM         the built program, e.g. build/wortsieb
#   WORK DIRECTORY  where the workload, the box and the peer's database are
#                   made once and kept (default /tmp/wortsieb-list)
#   USERS           command mails of 25 rules each (default 80000: 2,000,000 rules)
# environment:
#   RUNS=5    timed rounds; each runs program and peer once, the peer first
#             in every second round; one untimed round warms the caches first
#   OTHER=    a second program (an earlier build) timed in the same rounds
#   SEED=1
#   BENCH=../shared/bench   where gen.py and peer_store.sh are
#
# The rules are stored once with "-s" into the box (the program's own
# table, shared as a box with several lines runs it) and once with the
# peer's peer_store.sh into a sqlite3 database. The peer's queries:
#   -l   SELECT user, grp, sender, subject, kind, delete_all, line_length
#        FROM rules ORDER BY user, grp, sender, subject
#   -q   the same WHERE user = '<the user>' ORDER BY grp, sender, subject
# Both write their output to a file, as the box's protocol does. Prints the
# medians of wall time of each, the ratio of the medians and the median of
# the ratios of runs taken next to each other, and checks that program and
# peer list the same number of rules.
set -u
export LC_ALL=C
[ $# -ge 1 ] || { echo "usage: list_query.sh PROGRAM [WORK DIRECTORY] [USERS]" >&2; exit 2; }
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=${2:-/tmp/wortsieb-list}
users=${3:-80000}
runs=${RUNS:-5}
seed=${SEED:-1}
other=${OTHER:-}
bench=$(cd "${BENCH:-$(dirname "$0")/../../shared/bench}" 2> /dev/null && pwd)
[ -f "$bench/peer_store.sh" ] || { echo "list_query.sh: no peer_store.sh; set BENCH" >&2; exit 2; }
command -v sqlite3 > /dev/null || { echo "list_query.sh: sqlite3 is needed" >&2; exit 2; }
[ ${#work} -le 48 ] || { echo "list_query.sh: keep the work directory below 49 characters" >&2; exit 2; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
load="$work/u$users-s$seed"
if [ ! -f "$load/store-upload.txt" ]; then
    echo "generating $load: $users mails of 25 rules (seed $seed) ..."
    python3 "$bench/gen.py" store "$load" --users "$users" --rules 25 --seed "$seed" > /dev/null || exit 1
fi
box="$load/box"
if [ ! -f "$box/wortsieb.DAT" ]; then
    echo "storing the rules with -s ..."
    mkdir -p "$box"
    printf '* 1 0 4   0 31 1 30   31 31 1 30   62 51 1 50   113 31 1 30\r\n' > "$box/wortsieb.KEY"
    cp "$program" "$box/wortsieb"
    (cd "$box" && ./wortsieb -s QX 0 answer.txt ../store-upload.txt > store.log) || exit 1
fi
db="$load/peer.db"
if [ ! -f "$db" ]; then
    echo "storing the rules with the peer ..."
    sh "$bench/peer_store.sh" QX "$load/store-upload.txt" "$db.new" && mv "$db.new" "$db" || exit 1
fi
# The programs run as the box starts them: from its directory, by its name
# (the table's files are named after it). An earlier build runs from a
# second box whose table files are hard links to the first one's.
cp "$program" "$box/wortsieb"
if [ -n "$other" ]; then
    mkdir -p "$load/other"
    for f in DAT IX DIA KEY; do ln -f "$box/wortsieb.$f" "$load/other/wortsieb.$f" || exit 1; done
    cp "$other" "$load/other/wortsieb"
fi
# The user of the first command mail whose name is plain ASCII, as the
# upload names it.
user=$(sed -n 's/^V\([A-Za-z]* [A-Za-z0-9]*\) @ QX\r$/\1/p' "$load/store-upload.txt" | head -1)
first=${user%% *}
last=${user#* }
upper=$(printf '%s' "$user" | tr '[:lower:]' '[:upper:]')

list_sql="SELECT user, grp, sender, subject, kind, delete_all, line_length FROM rules ORDER BY user, grp, sender, subject;"
query_sql="SELECT user, grp, sender, subject, kind, delete_all, line_length FROM rules WHERE user = '$upper' ORDER BY grp, sender, subject;"

now() { date +%s%N; }
# time_of NAME COMMAND...: runs it with its output to $work/NAME.out, prints nanoseconds.
time_of() {
    local name=$1
    shift
    local t0 t1
    t0=$(now)
    "$@" > "$work/$name.out" 2>&1
    t1=$(now)
    echo $((t1 - t0))
}
program_l() { (cd "$box" && ./wortsieb -l); }
program_q() { (cd "$box" && ./wortsieb -q "$first" "$last"); }
other_l() { (cd "$load/other" && ./wortsieb -l); }
other_q() { (cd "$load/other" && ./wortsieb -q "$first" "$last"); }
peer_l() { sqlite3 "$db" "$list_sql"; }
peer_q() { sqlite3 "$db" "$query_sql"; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for job in l q; do
    declare -a tp=() to=() tq=() rp=() ro=()
    # Warm-up, untimed.
    time_of "program-$job" "program_$job" > /dev/null
    time_of "peer-$job" "peer_$job" > /dev/null
    [ -z "$other" ] || time_of "other-$job" "other_$job" > /dev/null
    for ((r = 0; r < runs; r++)); do
        if ((r % 2)); then
            q=$(time_of "peer-$job" "peer_$job")
            p=$(time_of "program-$job" "program_$job")
        else
            p=$(time_of "program-$job" "program_$job")
            q=$(time_of "peer-$job" "peer_$job")
        fi
        tp+=("$p")
        tq+=("$q")
        rp+=("$(awk -v a="$p" -v b="$q" 'BEGIN { printf "%.4f", a / b }')")
        if [ -n "$other" ]; then
            o=$(time_of "other-$job" "other_$job")
            to+=("$o")
            ro+=("$(awk -v a="$o" -v b="$q" 'BEGIN { printf "%.4f", a / b }')")
        fi
    done
    mp=$(printf '%s\n' "${tp[@]}" | median)
    mq=$(printf '%s\n' "${tq[@]}" | median)
    listed=$(grep -c '|' "$work/program-$job.out")
    rows=$(wc -l < "$work/peer-$job.out")
    if [ "$job" = q ]; then what="the $rows rules of \"$user\""; else what="every rule"; fi
    echo "-$job, $what, of $(sqlite3 "$db" 'SELECT count(*) FROM rules;') ($runs rounds):"
    printf '  program %8.1f ms   peer %8.1f ms   program / peer: %.3f (median of the rounds %.3f)\n' \
        "$(awk -v v="$mp" 'BEGIN { print v / 1e6 }')" "$(awk -v v="$mq" 'BEGIN { print v / 1e6 }')" \
        "$(awk -v a="$mp" -v b="$mq" 'BEGIN { print a / b }')" "$(printf '%s\n' "${rp[@]}" | median)"
    if [ -n "$other" ]; then
        mo=$(printf '%s\n' "${to[@]}" | median)
        printf '  other   %8.1f ms                      other / peer:   %.3f (median of the rounds %.3f)\n' \
            "$(awk -v v="$mo" 'BEGIN { print v / 1e6 }')" "$(awk -v a="$mo" -v b="$mq" 'BEGIN { print a / b }')" \
            "$(printf '%s\n' "${ro[@]}" | median)"
    fi
    if [ "$listed" -eq "$rows" ]; then
        echo "  same rules: $listed lines each"
    else
        echo "  DIFFERENT: program $listed rule lines, peer $rows rows"
    fi
    unset tp to tq rp ro
done
