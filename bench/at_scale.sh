#!/usr/bin/env bash
# The program at scale, in one report:
#   store   "-s" storing 50,000 and 500,000 rules, beside the sqlite3 peer
#           (the shared run.sh with STORE_USERS 2000 and 20000);
#   engine  the engine at 100,000 and 1,000,000 records, beside SQLite, LMDB
#           and Berkeley DB, with peak memory (engine_bench);
#   filter  "-f" of 10 and of 100,000 messages for a user with 5,000 rules,
#           beside the filter script, with peak memory (filter_rules.sh on
#           workloads made by many_messages.py, kept in WORKLOADS).
# The shared workloads and peers live beside the checkout (../shared/bench).
# Making the 100,000-message workload takes about eight minutes, once.
#
# usage: bench/at_scale.sh [BUILD DIRECTORY]      (default: build)
# environment: RUNS (5), PARTS ("store engine filter"),
#              WORKLOADS (directory for the filter workloads, default /tmp/wortsieb-scale)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
shared=$(cd "${SHARED_BENCH:-$here/../../shared/bench}" && pwd)
parts=${PARTS:-store engine filter}
workloads=${WORKLOADS:-/tmp/wortsieb-scale}
export RUNS=${RUNS:-5}
# The program keeps at most 67 characters of its directory.
export TMPDIR=${TMPDIR:-/tmp}

[ -x "$build/wortsieb" ] || { echo "at_scale.sh: no program in $build" >&2; exit 2; }
[ -x "$shared/run.sh" ] || { echo "at_scale.sh: no workloads at $shared" >&2; exit 2; }

for part in $parts; do
  case $part in
    store)
      for users in 2000 20000; do
        echo "== -s: $users command mails of 25 rules each"
        STORE_USERS=$users STORE_RULES=25 "$shared/run.sh" "$build/wortsieb" 10 |
          sed -n '/^store:/,$p'
      done
      ;;
    engine)
      echo "== engine: 100,000 and 1,000,000 records"
      work=$(mktemp -d)
      "$build/bench/engine_bench" "$work" 100000,1000000 2000
      rm -rf "$work"
      ;;
    filter)
      echo "== -f: 5,000 rules, 10 and 100,000 messages"
      for m in 10 100000; do
        if [ ! -f "$workloads/m$m/exchange.txt" ]; then
          echo "making $workloads/m$m ..."
          python3 "$here/many_messages.py" "$shared/gen.py" "$workloads/m$m" "$m" > /dev/null
        fi
      done
      BENCH=$shared "$here/filter_rules.sh" "$build/wortsieb" "$workloads/m10" "$workloads/m100000"
      ;;
    *)
      echo "at_scale.sh: unknown part $part" >&2
      exit 2
      ;;
  esac
done
