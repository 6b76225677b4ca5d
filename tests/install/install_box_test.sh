#!/usr/bin/env bash
# install_box_test.sh BUILD SOURCE: "cmake --install BUILD --prefix BOX"
# lays out a box directory (the program, its key file, the sample
# configuration under a name the program does not read, the manual page),
# and the installed program runs its jobs there on the bundled samples.
set -euo pipefail
build=$1 source=$2
box=$(mktemp -d /tmp/wsinstall.XXXXXX)
trap 'rm -rf "$box"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$box" > /dev/null
for f in wortsieb wortsieb.KEY wortsieb.CFG.sample wortsieb.1; do
  [ -f "$box/$f" ] || fail "$f is not installed"
done
[ -x "$box/wortsieb" ] || fail "the program is not executable"
[ ! -e "$box/wortsieb.CFG" ] || fail "a configuration was installed"
cmp -s "$box/wortsieb.KEY" "$source/data/wortsieb.KEY" || fail "wortsieb.KEY differs"
cmp -s "$box/wortsieb.CFG.sample" "$source/data/wortsieb.CFG" || fail "the sample differs"
extra=$(cd "$box" && ls | grep -v -x -e wortsieb -e wortsieb.KEY -e wortsieb.CFG.sample -e wortsieb.1 || true)
[ -z "$extra" ] || fail "unexpected files: $extra"

cp "$source/samples/upload.txt" "$source/samples/exchange.txt" "$box/"
cd "$box"
out=$(./wortsieb -s QX 76 answer.txt upload.txt)
grep -q "wortsieb.CFG nicht gefunden!" <<< "$out" || fail "the sample was read as the configuration"
grep -q "^Speichere: HANS WURST" <<< "$out" || fail "no rule stored: $out"
[ -s answer.txt ] || fail "no answer file"
[ -f wortsieb.DAT ] && [ -f wortsieb.IX ] || fail "no table beside the installed program"

cp wortsieb.CFG.sample wortsieb.CFG
out=$(./wortsieb -q Hans Wurst)
grep -q "wortsieb.CFG wird gescannt." <<< "$out" || fail "the copied configuration was not read"
grep -q "^HANS WURST|" <<< "$out" || fail "the stored rules are not listed: $out"

before=$(cksum < exchange.txt)
out=$(./wortsieb -f QX exchange.txt)
grep -q "^Filtern: " <<< "$out" || fail "nothing filtered: $out"
[ "$(cksum < exchange.txt)" != "$before" ] || fail "the exchange file is unchanged"
echo "installed box works: $box"
