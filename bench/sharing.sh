#!/usr/bin/env bash
# Several copies on one table, each figure a ratio within this one run:
#   engine  engine_bench's stations: 1 station over single-user mode, and
#           2, 4 and 8 stations together over 1 station (without and with
#           the journal);
#   store   2, 4 and 8 "-s" copies at once, each with its own users, on
#           one empty table: the rules per second of all of them together
#           over those of one copy alone with the same upload;
#   beside  "-f" and "-q" while an "-s" of other users runs on the table,
#           over their time alone.
# The workloads come from the shared generator (../shared/bench/gen.py).
# Runs alternate (one alone, then the copies together, ...); the figures
# are medians.
#
# usage: bench/sharing.sh [BUILD DIRECTORY]       (default: build)
# environment: RUNS (3), USERS (command mails per copy, 2000), RULES (rules
#              per mail, 25), PARTS ("engine store beside"), SEED (1)
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
shared=$(cd "${SHARED_BENCH:-$here/../../shared/bench}" && pwd)
runs=${RUNS:-3}
users=${USERS:-2000}
rules=${RULES:-25}
parts=${PARTS:-engine store beside}
seed=${SEED:-1}
box_id=QX

[ -x "$build/wortsieb" ] || { echo "sharing.sh: no program in $build" >&2; exit 2; }
[ -f "$shared/gen.py" ] || { echo "sharing.sh: no generator at $shared" >&2; exit 2; }
# The program keeps at most 67 characters of its directory.
work=$(mktemp -d /tmp/wsh.XXXXXX)
trap 'rm -rf "$work"' EXIT

now() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

new_box() {   # new_box DIR: an empty box with the program and its key file
  rm -rf "$1"
  mkdir -p "$1"
  cp "$build/wortsieb" "$1/wortsieb"
  printf '* 1 0 4   0 31 1 30   31 31 1 30   62 51 1 50   113 31 1 30\r\n' > "$1/wortsieb.KEY"
}

# One upload of 8 × USERS users, cut into 8 uploads of USERS mails each.
make_uploads() {
  python3 "$shared/gen.py" store "$work/store" --users $((8 * users)) --rules "$rules" \
    --seed "$seed" > /dev/null
  python3 - "$work/store/store-upload.txt" "$work" "$users" <<'EOF'
import sys
source, work, per = sys.argv[1], sys.argv[2], int(sys.argv[3])
mails, mail = [], None
for line in open(source, "rb").read().split(b"\r\n"):
    if line.startswith(b"#P"):
        mail = [line]
        mails.append(mail)
    elif mail is not None and line != b"#":
        mail.append(line)
for k in range(8):
    with open("%s/upload%d.txt" % (work, k), "wb") as out:
        for m in mails[k * per:(k + 1) * per]:
            out.write(b"".join(l + b"\r\n" for l in m))
        out.write(b"#\r\n")
EOF
}

# Seconds for n "-s" copies at once on a fresh table, each its own upload.
run_copies() {
  local n=$1 box=$work/sbox k pids=() t0
  new_box "$box"
  cd "$box"
  t0=$(now)
  for ((k = 0; k < n; ++k)); do
    ./wortsieb -s $box_id 0 "$box/answer$k.txt" "$work/upload$k.txt" > "$box/s$k.log" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  since "$t0"
  cd "$work"
}

for part in $parts; do
  case $part in
    engine)
      echo "== engine_bench stations (one round, 20000 operations per station)"
      mkdir -p "$work/engine"
      "$build/bench/engine_bench" "$work/engine" 1000 20000 1 > "$work/engine.txt"
      awk '
        $1 == "single" { single = $3 }
        $2 ~ /^stations?$/ {
          j = ($3 == "journal") ? 1 : 0
          rate[$1, j] = j ? $4 : $3
        }
        END {
          printf "  1 station / single user        %.2f   (journal %.2f)\n", rate[1, 0] / single, rate[1, 1] / single
          for (n = 2; n <= 8; n *= 2)
            printf "  %d stations / 1 station         %.2f   (journal %.2f)\n", n, rate[n, 0] / rate[1, 0], rate[n, 1] / rate[1, 1]
        }' "$work/engine.txt"
      ;;
    store)
      [ -f "$work/upload0.txt" ] || make_uploads
      per=$(grep -a -c '^:' "$work/upload0.txt")
      echo "== -s copies at once, $users mails of $rules rules each ($per add commands per copy)"
      declare -A secs=()
      for ((i = 0; i < runs; ++i)); do
        for n in 1 2 4 8; do secs[$n]="${secs[$n]:-} $(run_copies "$n")"; done
      done
      one=$(median ${secs[1]})
      printf '  %d copy:   %8.3f s, %8.0f rules/s\n' 1 "$one" "$(awk -v p="$per" -v t="$one" 'BEGIN { print p / t }')"
      for n in 2 4 8; do
        t=$(median ${secs[$n]})
        printf '  %d copies: %8.3f s, rules per second together / one copy alone  %s\n' "$n" "$t" \
          "$(awk -v n="$n" -v t="$t" -v o="$one" 'BEGIN { printf "%.2f", n * o / t }')"
      done
      ;;
    beside)
      [ -f "$work/upload0.txt" ] || make_uploads
      python3 "$shared/gen.py" filter "$work/f" --messages 2000 --rules 50 --seed "$seed" > /dev/null
      box=$work/fbox
      new_box "$box"
      cd "$box"
      ./wortsieb -s $box_id 0 "$box/answer.txt" "$work/f/rules-upload.txt" > /dev/null 2>&1
      echo "== -f of 2000 messages and -q of 50 rules beside a running -s of $((8 * users)) mails"
      alone_f=() alone_q=() with_f=() with_q=()
      for ((i = 0; i < runs; ++i)); do
        cp "$work/f/exchange.txt" ex.txt
        t0=$(now); ./wortsieb -f $box_id ex.txt > /dev/null 2>&1; alone_f+=("$(since "$t0")")
        t0=$(now); ./wortsieb -q Hans Wurst > /dev/null 2>&1; alone_q+=("$(since "$t0")")
        ./wortsieb -s $box_id 0 "$box/answer.txt" "$work/store/store-upload.txt" > /dev/null 2>&1 &
        writer=$!
        sleep 0.1
        cp "$work/f/exchange.txt" ex.txt
        t0=$(now); ./wortsieb -f $box_id ex.txt > /dev/null 2>&1; with_f+=("$(since "$t0")")
        t0=$(now); ./wortsieb -q Hans Wurst > /dev/null 2>&1; with_q+=("$(since "$t0")")
        running=no
        kill -0 "$writer" 2> /dev/null && running=yes
        wait "$writer"
        [ $running = yes ] || echo "  note: the -s ended before the readers did; a larger USERS measures better" >&2
      done
      printf '  -f: alone %.3f s, beside -s %.3f s, ratio %s\n' "$(median "${alone_f[@]}")" \
        "$(median "${with_f[@]}")" "$(ratio "$(median "${with_f[@]}")" "$(median "${alone_f[@]}")")"
      printf '  -q: alone %.3f s, beside -s %.3f s, ratio %s\n' "$(median "${alone_q[@]}")" \
        "$(median "${with_q[@]}")" "$(ratio "$(median "${with_q[@]}")" "$(median "${alone_q[@]}")")"
      cd "$work"
      ;;
    *)
      echo "sharing.sh: unknown part $part" >&2
      exit 2
      ;;
  esac
done
