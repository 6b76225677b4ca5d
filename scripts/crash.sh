#!/usr/bin/env bash
# The crash harness at length: COUNT kills of the built program in the
# middle of a large "-s", and of the repair and the reorganisation, at
# delays drawn from SEED, and kills just before every file call of a
# small "-s" and "-r"; after each the table is checked against the rules
# the console acknowledged. CI runs it briefly with its fixed seed.
#   scripts/crash.sh [SEED] [COUNT] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seed=${1:-20261224}
count=${2:-200}
dir=${3:-build}
bash scripts/build.sh "$dir"
WORTSIEB_CRASH_SEED=$seed WORTSIEB_CRASH_COUNT=$count WORTSIEB_CRASH_CALLS=0 \
  "$dir/tests/crash_tests" --gtest_filter='Kill*'
