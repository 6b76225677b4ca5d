#!/usr/bin/env bash
# Builds and runs the whole test suite: once as the program is shipped, once
# under AddressSanitizer and UndefinedBehaviorSanitizer; then builds the fuzz
# targets with clang and runs each briefly on its seeds; last the static
# analysis (clang-tidy, cppcheck), which must be clean, and the layout by
# .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"
bash scripts/build.sh build-asan -DWORTSIEB_SANITIZE=ON -DWORTSIEB_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
CXX=clang++ bash scripts/build.sh build-fuzz -DWORTSIEB_FUZZ=ON -DWORTSIEB_BENCH=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DWORTSIEB_FUZZ_SECONDS=5 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
bash scripts/analyse.sh
bash scripts/analyse.sh --format-check
