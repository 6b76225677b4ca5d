#!/usr/bin/env bash
# Soak: many copies of the program on one rule table for a given time, as a
# box with several lines runs them, some killed at random instants. Not
# part of CI.
#
#   scripts/soak.sh [PROGRAM] [SECONDS] [COPIES] [SEED]
#     PROGRAM  the built program (build/wortsieb)
#     SECONDS  how long new copies are started (60)
#     COPIES   copies running at once (6)
#     SEED     seed of the random choices (1)
#
# Each copy is a "-s" storing the rules of a user of its own, a "-f" of an
# exchange file of the one user whose rules were stored before the soak,
# a "-q" or a "-l". About one copy in five is killed (SIGKILL) after a
# random delay. At the end, with no copy running:
#   - every rule whose "Speichere: " line reached a copy's console is listed
#     by "-l" (a killed copy's console holds the lines written before it);
#   - every "-f" that ran to its end removed every message of the filtered
#     user's senders and kept every other one;
#   - "-r" rebuilds the table from its data file, and "-l" lists the same
#     rules afterwards, so the index matched the data file.
# The script ends only processes it started. Exit code 0 when all holds.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/wortsieb}
seconds=${2:-60}
copies=${3:-6}
seed=${4:-1}
[ -x "$program" ] || { echo "soak: no program at $program" >&2; exit 2; }

work=$(mktemp -d /tmp/wssoak.XXXXXX)
box=$work/box
mkdir -p "$box" "$work/out"
cp "$program" "$box/wortsieb"
cp "$here/data/wortsieb.KEY" "$box/wortsieb.KEY"
RANDOM=$seed
children=()
cleanup() {
  for pid in "${children[@]}"; do kill -9 "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

crlf() { sed 's/$/\r/'; }

# The filtered user's rules, stored before any copy starts.
{
  echo "#P0001"; echo "VFrieda Filter @ QX"; echo "AFilter @ QX"; echo "WRegeln"
  for i in $(seq 0 19); do echo ":PA+Spam$i@XY"; done
  echo "#"
} | crlf > "$work/frieda.txt"
(cd "$box" && ./wortsieb -s QX 0 "$work/frieda-answer.txt" "$work/frieda.txt" > "$work/frieda.log")

{
  echo "#CMD"; echo ":UFrieda Filter"
  for i in $(seq 0 399); do
    if [ $((i % 2)) -eq 0 ]; then s="Spam$((i / 2 % 20))"; else s="Gut$i"; fi
    echo "#P$((1000 + i))"; echo "V$s @ XY"; echo "AFrieda Filter @ QX"; echo "WBetreff $i"; echo ":Text $i"
  done
  echo "#"
} | crlf > "$work/exchange.txt"

started=0
deadline=$((SECONDS + seconds))
running=()
start_copy() {
  local n=$started kind=$((RANDOM % 10)) args log=$work/out/$started.log
  started=$((started + 1))
  if [ "$kind" -lt 5 ]; then
    {
      echo "#P0001"; echo "VSoak$n User @ QX"; echo "AFilter @ QX"; echo "WRegeln"
      for i in $(seq 0 $((20 + RANDOM % 200))); do echo ":PA+Sender${n}x$i@XY"; done
      echo "#"
    } | crlf > "$work/out/$n.upload"
    echo s > "$work/out/$n.kind"
    (cd "$box" && exec ./wortsieb -s QX 0 "$work/out/$n.answer" "$work/out/$n.upload") > "$log" &
  elif [ "$kind" -lt 8 ]; then
    cp "$work/exchange.txt" "$work/out/$n.ex"
    echo f > "$work/out/$n.kind"
    (cd "$box" && exec ./wortsieb -f QX "$work/out/$n.ex") > "$log" &
  elif [ "$kind" -lt 9 ]; then
    echo q > "$work/out/$n.kind"
    (cd "$box" && exec ./wortsieb -q Frieda Filter) > "$log" &
  else
    echo l > "$work/out/$n.kind"
    (cd "$box" && exec ./wortsieb -l) > "$log" &
  fi
  local pid=$!
  children+=("$pid")
  running+=("$pid:$n")
  if [ $((RANDOM % 5)) -eq 0 ]; then
    # Only a copy of this soak (its working directory is the box) is killed,
    # never a process that took over the number of one that has ended.
    ( sleep "0.$((RANDOM % 300))"
      if [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$box" ]; then
        kill -9 "$pid" 2>/dev/null && touch "$work/out/$n.killed"
      fi ) &
    children+=("$!")
  fi
}

while [ $SECONDS -lt $deadline ]; do
  still=()
  for entry in "${running[@]}"; do
    pid=${entry%%:*}
    if kill -0 "$pid" 2>/dev/null; then still+=("$entry"); else wait "$pid" 2>/dev/null; echo $? > "$work/out/${entry##*:}.rc"; fi
  done
  running=("${still[@]}")
  while [ ${#running[@]} -lt "$copies" ]; do start_copy; done
  sleep 0.05
done
for entry in "${running[@]}"; do
  pid=${entry%%:*}; wait "$pid" 2>/dev/null; echo $? > "$work/out/${entry##*:}.rc"
done
wait 2>/dev/null

(cd "$box" && ./wortsieb -l) > "$work/list-before.log"
(cd "$box" && ./wortsieb -r) > "$work/reorganise.log"
(cd "$box" && ./wortsieb -l) > "$work/list-after.log"

python3 - "$work" <<'EOF'
import os, sys
work = sys.argv[1]
out = os.path.join(work, 'out')
def lines(path):
    with open(path, 'rb') as f:
        return f.read().decode('cp437').split('\r\n')
def listed(path):
    rules = set()
    for line in lines(path):
        if '|' in line:
            rules.add(line)
    return rules
before = listed(os.path.join(work, 'list-before.log'))
after = listed(os.path.join(work, 'list-after.log'))
keys = {' '.join((r.split('|')[0] + ' ' + r.split('|')[3]).split()) for r in before}
faults = []
kept = [l for l in lines(os.path.join(work, 'exchange.txt'))]
expected = []
skip = False
for l in kept:
    if l.startswith('#'):
        skip = False
    if l.startswith('VSpam'):
        # drop the message: its '#P' line was the last one added
        expected.pop()
        skip = True
        continue
    if not skip:
        expected.append(l)
counts = {}
for name in sorted(os.listdir(out)):
    if not name.endswith('.kind'):
        continue
    n = name[:-5]
    kind = open(os.path.join(out, name)).read().strip()
    counts[kind] = counts.get(kind, 0) + 1
    killed = os.path.exists(os.path.join(out, n + '.killed'))
    rc = open(os.path.join(out, n + '.rc')).read().strip() if os.path.exists(os.path.join(out, n + '.rc')) else '?'
    if not killed and rc != '0':
        faults.append('copy %s (%s) ended with %s' % (n, kind, rc))
    log = lines(os.path.join(out, n + '.log'))
    if kind == 's':
        for l in log:
            if l.startswith('Speichere: '):
                rule = ' '.join(l[len('Speichere: '):].split())
                if rule not in keys:
                    faults.append('copy %s: acknowledged rule missing: %s' % (n, rule))
    if kind == 'f' and not killed:
        got = lines(os.path.join(out, n + '.ex'))
        if got != expected:
            faults.append('copy %s: the filtered file differs from the expected one' % n)
if before != after:
    faults.append('the listing changed when the table was rebuilt from its data file: %d before, %d after'
                  % (len(before), len(after)))
print('copies by kind:', counts, ' rules listed:', len(before))
for f in faults[:20]:
    print('FAULT:', f)
print('%d faults' % len(faults))
sys.exit(1 if faults else 0)
EOF
rc=$?
if [ $rc -eq 0 ]; then rm -rf "$work"; else echo "soak: work directory kept: $work"; fi
exit $rc
