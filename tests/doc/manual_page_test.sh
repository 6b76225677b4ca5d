#!/usr/bin/env bash
# manual_page_test.sh PAGE: the manual page renders without a single warning
# (groff with every warning on, as man does; man -l too where man-db is
# installed), and names every call, file and exit code it must.
set -euo pipefail
page=$1
fail() { echo "FAIL: $*"; exit 1; }
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
text=$(groff -man -Tutf8 -ww "$page" 2>/dev/null | col -b)
if command -v man > /dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "man -l warns: $warnings"
fi
for word in "wortsieb -s QX 76" "wortsieb -f QX" "wortsieb -d Hans Wurst" "wortsieb -q Hans Wurst" \
    "wortsieb -l" "wortsieb -r" wortsieb.KEY wortsieb.CFG wortsieb.CFG.sample wortsieb.DAT \
    wortsieb.IX wortsieb.DIA wortsieb.SAV wortsieb.MSG "/NONET" "EXIT STATUS" "214" \
    "ANSWER FILE" "CONSOLE PROTOCOL" "MAIL COMMANDS" "REORGANISATION" "SEVERAL LINES"; do
  grep -qF -- "$word" <<< "$text" || fail "the page does not mention $word"
done
echo "manual page renders cleanly"
