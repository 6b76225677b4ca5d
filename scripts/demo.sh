#!/usr/bin/env bash
# Builds the program and shows its main jobs on the bundled samples, in a
# fresh box directory demo/ beside build/: rules are stored from a sample
# upload ("-s"), listed ("-q"), and a sample exchange file is filtered
# ("-f"). Console and files are code page 437 with CR LF; they are shown
# here as UTF-8 text.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
bash scripts/deps.sh
bash scripts/build.sh build

demo=$repo/demo
rm -rf "$demo"
mkdir -p "$demo"
cp build/wortsieb build/wortsieb.KEY "$demo/"
cp samples/upload.txt samples/exchange.txt "$demo/"
cd "$demo"

show() {
  if command -v iconv > /dev/null; then iconv -f CP437 -t UTF-8 | tr -d '\r'; else tr -d '\r'; fi
}
step() { printf '\n=== %s\n' "$*"; }

step "wortsieb -s QX 76 answer.txt upload.txt   (store the rules of the sample upload)"
./wortsieb -s QX 76 answer.txt upload.txt | show
step "answer.txt   (the answer file for the box: command block, the answer mail to Hans Wurst)"
show < answer.txt
step "wortsieb -q Hans Wurst   (the rules now stored)"
./wortsieb -q Hans Wurst | show
step "exchange.txt before filtering"
show < exchange.txt
step "wortsieb -f QX exchange.txt   (filter the file prepared for Hans Wurst)"
./wortsieb -f QX exchange.txt | show
step "exchange.txt after filtering"
show < exchange.txt
printf '\nThe box directory stays in %s.\n' "$demo"
