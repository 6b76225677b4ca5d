#!/usr/bin/env bash
# Several machines on one: a one-brick GlusterFS volume on the loopback
# address, mounted twice through the FUSE client with its caches off, as two
# machines of a box with several lines would mount it. The box directory
# lies on the volume. The script times single jobs through a mount against
# the same on the local disk, then runs rounds of copies side by side
# through both mounts (four "-s" of users of their own, and a "-f", a "-q"
# and a "-l" through each mount): a first round whole, which times each
# copy in the mix, then ROUNDS rounds that each kill one copy in the middle.
# After each round the table is checked against every line the copies
# acknowledged (scripts/cluster_check.py): nothing lost, nothing invented.
#
#   scripts/cluster.sh [SEED] [ROUNDS] [BUILD_DIR]
#     SEED       seed of the sizes, the copy killed and the moment (20270104)
#     ROUNDS     rounds with a copy killed (8)
#     BUILD_DIR  the build to run (build); it is built first
#   RUNS=N       runs of each timing, alternated local and mount (3)
#   LIST_RULES=N rules of the table the "-l" timing lists (5000)
#   LIMIT=S      seconds the whole script may take (1200): no round starts
#                in the last 120, and at the end a copy still running is
#                killed and the script ends as if interrupted
#
# It needs root (FUSE mounts, the file server) and installs its packages
# through scripts/deps.sh cluster. The file server and the clients are
# started directly and their PIDs recorded; at the end, also after a
# failure or an interrupt, the mounts are taken down, those processes (and
# only those) are ended, and what the server wrote under /etc,
# /var/lib/glusterd, /var/log/glusterfs and /run, and a line it needed in
# /etc/hosts, are put back as they were. Not part of CI. Exit code 0 when
# every round holds; the work directory is kept when one does not.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seed=${1:-20270104}
rounds=${2:-8}
dir=${3:-build}
runs=${RUNS:-3}
limit=${LIMIT:-1200}
cd "$here" || exit 2

say() { printf 'cluster: %s\n' "$*"; }
die() {
  say "$*" >&2
  exit 2
}

[ "$(id -u)" -eq 0 ] || die "needs root (FUSE mounts and the file server)"
bash scripts/deps.sh cluster || die "the packages of the file server are missing"
bash scripts/build.sh "$dir" >/dev/null || die "the build failed"
program=$here/$dir/wortsieb
[ -x "$program" ] || die "no program at $program"
[ -e /dev/fuse ] || die "no /dev/fuse"

# Refuse a machine where a file server already runs: its state is not ours.
if [ -S /run/glusterd.socket ] || ss -Hltn 'sport = :24007' 2>/dev/null | grep -q .; then
  die "a GlusterFS server already runs here (port 24007 or /run/glusterd.socket)"
fi

work=$(mktemp -d /tmp/wscluster.XXXXXX)
vol=ws$$
brick=$work/brick
m1=$work/m1
m2=$work/m2
local_box=$work/local
mkdir -p "$work/pids" "$work/saved" "$work/glusterd" "$work/log" "$brick" "$m1" "$m2" "$local_box"
started=$SECONDS
faults=0
copies=()

# What the server may change outside the work directory, saved as it is.
touched=(/etc/glusterfs /var/lib/glusterd /var/log/glusterfs /run/gluster /run/glusterd.socket)
n=0
for p in "${touched[@]}"; do
  if [ -e "$p" ]; then cp -a "$p" "$work/saved/$n"; fi
  n=$((n + 1))
done
hosts_saved=

# Ends a process this script started, by the PID it recorded, once its
# command line still names this script's files or volume.
end_process() {
  local pid=$1 mark=$2 i
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 0
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$mark" || return 0
  kill -TERM "$pid" 2>/dev/null
  for i in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}

torn_down=
teardown() {
  [ -z "$torn_down" ] || return 0
  torn_down=1
  local pid m n p
  for pid in "${copies[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${copies[@]}"; do wait "$pid" 2>/dev/null; done
  for m in "$m1" "$m2"; do
    if grep -qF " $m " /proc/mounts; then
      timeout 30 umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
    fi
  done
  end_process "$(cat "$work/pids/m1" 2>/dev/null)" "$m1"
  end_process "$(cat "$work/pids/m2" 2>/dev/null)" "$m2"
  if [ -f "$work/pids/glusterd" ]; then
    timeout 60 gluster --mode=script volume stop "$vol" force >/dev/null 2>&1
  fi
  end_process "$(cat "$work/pids/brick" 2>/dev/null)" "$vol"
  end_process "$(cat "$work/pids/glusterd" 2>/dev/null)" "$work/glusterd.vol"
  # The server's logs stay with the work directory, then everything it
  # touched is put back.
  [ -d /var/log/glusterfs ] && cp -a /var/log/glusterfs "$work/log/server" 2>/dev/null
  n=0
  for p in "${touched[@]}"; do
    if [ -e "$work/saved/$n" ]; then
      if ! diff -r -q "$work/saved/$n" "$p" >/dev/null 2>&1; then
        rm -rf "$p"
        cp -a "$work/saved/$n" "$p"
      fi
    else
      rm -rf "$p"
    fi
    n=$((n + 1))
  done
  # /etc/hosts may be a file mounted into a container: rewritten in place.
  [ -n "$hosts_saved" ] && cat "$work/saved/hosts" >/etc/hosts
  if [ "$faults" -eq 0 ] && [ -z "${keep:-}" ]; then
    rm -rf "$work"
  else
    say "work directory kept: $work"
  fi
}
trap teardown EXIT
trap 'keep=1; exit 130' INT
trap 'keep=1; exit 143' TERM
trap 'keep=1; exit 129' HUP

# The whole script within LIMIT seconds: past it, a watchdog kills the
# copies of the program that this script started (its own children) and
# then ends the script, which tears down as after an interrupt. It ends by
# itself once the script has ended.
script_pid=$$
(
  end=$(($(date +%s) + limit))
  while kill -0 "$script_pid" 2>/dev/null; do
    if [ "$(date +%s)" -ge "$end" ]; then
      for stat in /proc/[0-9]*/stat; do
        read -r pid comm _ parent _ <"$stat" 2>/dev/null || continue
        [ "$parent" = "$script_pid" ] && [ "$comm" = "(wortsieb)" ] && kill -KILL "$pid" 2>/dev/null
      done
      echo "cluster: the $limit seconds are up" >&2
      kill -TERM "$script_pid" 2>/dev/null
      exit 0
    fi
    sleep 1
  done
) &

# The host name of the brick: gluster refuses 127.0.0.1 and localhost, so
# it needs a name that resolves to the loopback address.
loopback_name() {
  local name=$1 addr
  addr=$(getent ahostsv4 "$name" 2>/dev/null | awk '{print $1; exit}')
  case "$addr" in 127.*) return 0 ;; *) return 1 ;; esac
}
host=$(hostname 2>/dev/null)
if [ -z "$host" ] || [ "$host" = localhost ] || ! loopback_name "$host"; then
  host=wortsieb-cluster-brick
  if ! loopback_name "$host"; then
    cp -a /etc/hosts "$work/saved/hosts"
    hosts_saved=1
    printf '127.0.0.1 %s\n' "$host" >>/etc/hosts
  fi
fi

# --- The volume and its two mounts -------------------------------------

# glusterd's own configuration, with its state in the work directory and
# listening on the loopback address only.
sed -e "s#option working-directory .*#option working-directory $work/glusterd#" \
  -e "s#^\( *\)option transport-type socket#&\n\1option transport.socket.bind-address 127.0.0.1#" \
  /etc/glusterfs/glusterd.vol >"$work/glusterd.vol"
glusterd -f "$work/glusterd.vol" -l "$work/log/glusterd.log" -p "$work/pids/glusterd" ||
  { keep=1; die "glusterd did not start"; }
for i in $(seq 1 100); do
  timeout 10 gluster --mode=script volume list >/dev/null 2>&1 && break
  sleep 0.2
done
gl() { timeout 60 gluster --mode=script "$@" >>"$work/log/cli.txt" 2>&1; }
# The brick is a directory of the root file system, which gluster refuses
# without force.
gl volume create "$vol" "$host:$brick" force || { keep=1; die "volume create failed"; }
# Every cache of the client off: each read and each look at a file's
# length goes to the brick, as the locks between the mounts need.
for option in performance.write-behind performance.io-cache performance.quick-read \
  performance.stat-prefetch performance.read-ahead performance.open-behind \
  performance.readdir-ahead; do
  gl volume set "$vol" "$option" off || { keep=1; die "volume set $option failed"; }
done
gl volume start "$vol" || { keep=1; die "volume start failed"; }
for i in $(seq 1 100); do
  brick_pid=$(cat /run/gluster/vols/"$vol"/*.pid 2>/dev/null | head -n 1)
  [ -n "$brick_pid" ] && break
  sleep 0.1
done
echo "${brick_pid:-}" >"$work/pids/brick"
mount_options=(--direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0
  --negative-timeout=0)
for m in m1 m2; do
  glusterfs --volfile-server="$host" --volfile-id="$vol" "${mount_options[@]}" \
    -l "$work/log/$m.log" -p "$work/pids/$m" "$work/$m" || { keep=1; die "mount $m failed"; }
done
for i in $(seq 1 100); do
  grep -qF " $m1 " /proc/mounts && grep -qF " $m2 " /proc/mounts && break
  sleep 0.1
done
if ! mkdir "$m1/box" || ! [ -d "$m2/box" ]; then
  keep=1
  die "the mounts do not share the volume"
fi
say "volume $vol on $host:$brick, mounted at $m1 and $m2 (glusterd $(cat "$work/pids/glusterd"), brick $brick_pid, clients $(cat "$work/pids/m1") $(cat "$work/pids/m2"))"

# --- Boxes, uploads and exchange files ---------------------------------

crlf() { sed 's/$/\r/'; }

# An upload of one user: adds count sender rules, deletes every third of
# them, adds count subject rules. With "all", the deletes are left out.
upload() {
  local user=$1 count=$2 all=${3:-} i
  {
    echo "#P1"; echo "V$user @ QX"; echo "AWortsieb @ QX"; echo "WFilter"
    for i in $(seq 0 $((count - 1))); do echo ":PA+Sender$i @ XY"; done
    echo "#"
    if [ -z "$all" ]; then
      echo "#P2"; echo "V$user @ QX"; echo "AWortsieb @ QX"; echo "WFilter"
      for i in $(seq 0 3 $((count - 1))); do echo ":pa-Sender$i @ XY"; done
      echo "#"
    fi
    echo "#P3"; echo "V$user @ QX"; echo "AWortsieb @ QX"; echo "WFilter"
    for i in $(seq 0 $((count - 1))); do echo ":pw+Betreff$i"; done
    echo "#"
  } | crlf
}

# The filtered user's rules, and an exchange file for that user in which
# every other message comes from one of the user's senders.
upload_many() {
  local users=$1 count=$2 u i
  {
    for u in $(seq 1 "$users"); do
      echo "#P$u"; echo "VListe$u Tabelle @ QX"; echo "AWortsieb @ QX"; echo "WFilter"
      for i in $(seq 1 "$count"); do echo ":PA+Absender$i @ XY"; done
      echo "#"
    done
  } | crlf
}
{
  echo "#P1"; echo "VFrieda Filter @ QX"; echo "AWortsieb @ QX"; echo "WRegeln"
  for i in $(seq 0 19); do echo ":PA+Spam$i@XY"; done
  echo "#"
} | crlf >"$work/preload.txt"
{
  echo "#CMD"; echo ":UFrieda Filter"
  for i in $(seq 0 399); do
    if [ $((i % 2)) -eq 0 ]; then s="Spam$((i / 2 % 20))"; else s="Gut$i"; fi
    echo "#P$((1000 + i))"; echo "V$s @ XY"; echo "AFrieda Filter @ QX"; echo "WBetreff $i"
    echo ":Text $i"
  done
  echo "#"
} | crlf >"$work/exchange.txt"

# Makes dir an empty box with the program, optionally with the preloaded
# rules.
fresh_box() {
  local box=$1 preload=${2:-}
  rm -rf "$box"
  mkdir -p "$box"
  cp "$program" "$box/wortsieb"
  cp "$here/data/wortsieb.KEY" "$box/wortsieb.KEY"
  if [ -n "$preload" ]; then
    (cd "$box" && ./wortsieb -s QX 0 preload.answer "$work/preload.txt" >/dev/null) ||
      return 1
  fi
}

# Runs the program in box with the arguments; the console goes to log.
run_in() {
  local box=$1 log=$2
  shift 2
  (cd "$box" && exec ./wortsieb "$@") >"$log"
}

# --- Timings ------------------------------------------------------------

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
# Times one run of the command in seconds, into the file of its figures.
timed() {
  local into=$1 t0 t1
  shift
  t0=$(now)
  "$@" || { say "a timed run failed: $*"; faults=$((faults + 1)); }
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f\n", b - a}' >>"$work/times.$into"
}
scan_time_upload=$work/timing-scan.txt
upload "Timing Eins" 300 >"$scan_time_upload"
upload "Timing Zwei" 300 >"$work/timing-scan2.txt"
list_rules=${LIST_RULES:-5000}
upload_many $((list_rules / 250)) 250 >"$work/timing-list.txt"
fresh_box "$work/listtable" && run_in "$work/listtable" /dev/null -s QX 0 "$work/la.txt" "$work/timing-list.txt"

two_scans() {
  local box=$1 other=$2
  (cd "$box" && exec ./wortsieb -s QX 0 "$box/a1.txt" "$scan_time_upload") >/dev/null &
  local a=$!
  (cd "$other" && exec ./wortsieb -s QX 0 "$other/a2.txt" "$work/timing-scan2.txt") >/dev/null &
  local b=$!
  copies+=("$a" "$b")
  wait "$a"
  local ra=$?
  wait "$b"
  local rb=$?
  copies=()
  [ "$ra" -eq 0 ] && [ "$rb" -eq 0 ]
}
say "timing: $runs runs each, alternated (local disk: $local_box)"
for _ in $(seq 1 "$runs"); do
  for where in local mount; do
    if [ "$where" = local ]; then box=$local_box; box2=$local_box; else box=$m1/box; box2=$m2/box; fi
    fresh_box "$box"
    timed "s.$where" run_in "$box" /dev/null -s QX 0 "$box/answer.txt" "$scan_time_upload"
    fresh_box "$box" preload
    cp "$work/exchange.txt" "$box/exchange.txt"
    timed "f.$where" run_in "$box" /dev/null -f QX "$box/exchange.txt"
    cp "$work/listtable/wortsieb.DAT" "$work/listtable/wortsieb.IX" "$box/"
    rm -f "$box/wortsieb.DIA"
    timed "l.$where" run_in "$box" /dev/null -l
    fresh_box "$box"
    timed "ss.$where" two_scans "$box" "$box2"
  done
done
{
  printf '| job | local disk, s | through the mounts, s | ratio |\n|---|---|---|---|\n'
  for job in s f l ss; do
    case $job in
      s) what='"-s", one user, 300 + 300 rules, 100 deleted' ;;
      f) what='"-f", 400 messages, 20 rules' ;;
      l) what="\"-l\", $list_rules rules" ;;
      ss) what='two "-s" at once (one through each mount)' ;;
    esac
    a=$(median <"$work/times.$job.local")
    b=$(median <"$work/times.$job.mount")
    awk -v w="$what" -v a="$a" -v b="$b" 'BEGIN {printf "| %s | %.3f | %.3f | %.1f |\n", w, a, b, b / a}'
  done
} | tee "$work/timings.md"

# --- Rounds of copies side by side, one killed ---------------------------

RANDOM=$seed
ref=$work/reference
mix_time=()
rounds_run=0
for round in $(seq 0 "$rounds"); do
  if [ $((SECONDS - started)) -gt $((limit - 120)) ]; then
    say "stopped after $round rounds: the $limit seconds are nearly up"
    break
  fi
  rd=$work/round$round
  mkdir -p "$rd"
  box=$m1/box
  fresh_box "$box" preload || { say "round $round: the rules before the round failed"; faults=$((faults + 1)); break; }
  # What the copies do alone on the local disk.
  fresh_box "$ref" preload
  run_in "$ref" "$rd/preload.list" -l
  cp "$work/exchange.txt" "$ref/exchange.txt"
  run_in "$ref" /dev/null -f QX "$ref/exchange.txt"
  cp "$ref/exchange.txt" "$rd/filtered.expected"
  names=(s1 s2 s3 s4 f1 f2 q1 q2 l1 l2)
  kinds=(s s s s f f q q l l)
  mounts=(m1 m1 m2 m2 m1 m2 m1 m2 m1 m2)
  for i in 0 1 2 3; do
    user="Linie$((i + 1)) Runde$round"
    count=$((150 + RANDOM % 200))
    upload "$user" "$count" >"$rd/${names[$i]}.upload"
    upload "$user" "$count" all >"$rd/${names[$i]}.upload-all"
    for variant in final all; do
      fresh_box "$ref"
      u=$rd/${names[$i]}.upload; [ "$variant" = all ] && u=$rd/${names[$i]}.upload-all
      run_in "$ref" /dev/null -s QX 0 "$ref/answer.txt" "$u"
      run_in "$ref" "$rd/${names[$i]}.$variant" -l
    done
  done
  for i in 4 5; do cp "$work/exchange.txt" "$box/${names[$i]}.ex"; done
  # The copy killed, and when: none in the first round, which times every
  # copy in the mix; then a "-s" every other round, and in between a "-l",
  # a "-f" and a "-q" in turn, through either mount, at a point in the
  # first three fifths of its time in the first round. (RANDOM is drawn
  # here: a subshell would seed it anew.)
  victim=-1
  if [ "$round" -gt 0 ]; then
    if [ $((round % 2)) -eq 1 ]; then
      victim=$((RANDOM % 4))
    else
      case $(((round / 2 - 1) % 3)) in 0) victim=8 ;; 1) victim=4 ;; 2) victim=6 ;; esac
      victim=$((victim + RANDOM % 2))
    fi
    percent=$((5 + RANDOM % 55))
    delay=$(awk -v t="${mix_time[$victim]}" -v p="$percent" 'BEGIN {printf "%.3f", t * p / 100}')
  fi

  pids=()
  round_start=$(now)
  for i in "${!names[@]}"; do
    name=${names[$i]}
    cbox=$work/${mounts[$i]}/box
    case ${kinds[$i]} in
      s) set -- -s QX 0 "$cbox/$name.answer" "$rd/$name.upload" ;;
      f) set -- -f QX "$cbox/$name.ex" ;;
      q) set -- -q Frieda Filter ;;
      l) set -- -l ;;
    esac
    (cd "$cbox" && exec ./wortsieb "$@") >"$rd/$name.log" &
    pids+=("$!")
    copies+=("$!")
  done
  if [ "$victim" -ge 0 ]; then
    victim_pid=${pids[$victim]}
    (
      sleep "$delay"
      # Only the copy itself, never a process that took over its number.
      if [[ "$(readlink "/proc/$victim_pid/cwd" 2>/dev/null)" == "$work"/m?/box ]]; then
        kill -KILL "$victim_pid" 2>/dev/null && touch "$rd/killed"
      fi
    ) &
    killer=$!
    copies+=("$killer")
  fi
  # Every copy within the time a round may take: a watchdog kills what
  # still runs then, and ends by itself once the round is over.
  (
    for _ in $(seq 1 3000); do
      [ -e "$rd/over" ] && exit 0
      sleep 0.1
    done
    for pid in "${pids[@]}"; do
      if [[ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" == "$work"/m?/box ]]; then
        kill -KILL "$pid" 2>/dev/null && touch "$rd/overdue.$pid"
      fi
    done
  ) &
  watchdog=$!
  copies+=("$watchdog")
  # (The shell's note of a killed copy goes nowhere.)
  {
    for i in "${!names[@]}"; do
      wait "${pids[$i]}"
      echo "$?" >"$rd/${names[$i]}.rc"
    done
  } 2>/dev/null
  round_time=$(awk -v a="$round_start" -v b="$(now)" 'BEGIN {printf "%.2f", b - a}')
  touch "$rd/over"
  wait "$watchdog"
  for i in "${!names[@]}"; do
    if [ -e "$rd/overdue.${pids[$i]}" ]; then
      say "round $round: ${names[$i]} did not end within the round's 300 s"
      faults=$((faults + 1))
    fi
  done
  [ "$victim" -ge 0 ] && wait "$killer"
  # The first round: each copy's time, from the last write of its console.
  if [ "$round" -eq 0 ]; then
    for i in "${!names[@]}"; do
      mix_time[i]=$(awk -v a="$round_start" -v b="$(stat -c %.3Y "$rd/${names[$i]}.log")" \
        'BEGIN {printf "%.3f", b - a}')
    done
    say "the mix: ${names[*]} took ${mix_time[*]} s"
  fi
  : >"$rd/copies"
  for i in "${!names[@]}"; do
    state=ran
    [ "$i" -eq "$victim" ] && [ -e "$rd/killed" ] && state=killed
    echo "${names[$i]} ${kinds[$i]} ${mounts[$i]} $state $(cat "$rd/${names[$i]}.rc")" >>"$rd/copies"
    [ "${kinds[$i]}" = f ] && cp "$box/${names[$i]}.ex" "$rd/${names[$i]}.out" 2>/dev/null
  done
  copies=()
  run_in "$m1/box" "$rd/list1.log" -l
  run_in "$m2/box" "$rd/list2.log" -l
  run_in "$m2/box" "$rd/reorganise.log" -r
  run_in "$m1/box" "$rd/list-after.log" -l
  if [ "$victim" -ge 0 ]; then
    say "round $round: $round_time s; ${names[$victim]} (${kinds[$victim]} through ${mounts[$victim]}) to be killed after $delay s"
  else
    say "round $round: $round_time s; no copy killed"
  fi
  rounds_run=$((rounds_run + 1))
  if ! python3 "$here/scripts/cluster_check.py" "$rd"; then
    faults=$((faults + 1))
    say "round $round: FAILED ($rd)"
  fi
done

if [ "$faults" -eq 0 ]; then
  say "all $rounds_run rounds hold ($((SECONDS - started)) s)"
  exit 0
fi
say "$faults faults"
exit 1
