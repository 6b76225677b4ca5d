#!/usr/bin/env bash
# Static analysis: clang-tidy by .clang-tidy (tests/.clang-tidy for the
# tests) over src/, bench/, fuzz/ and tests/, and cppcheck over src/, bench/
# and fuzz/; both must be clean (every finding fails). Also the layout by
# .clang-format.
#
#   bash scripts/analyse.sh                 clang-tidy and cppcheck
#   bash scripts/analyse.sh --format        rewrite every C++ file of the tree by .clang-format
#   bash scripts/analyse.sh --format-check  name the C++ files whose layout differs
#
# cppcheck's inline suppressions ("// cppcheck-suppress ID") stand beside
# the line with the reason above them; useStlAlgorithm is off for the same
# reason as readability-use-anyofallof in .clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx_files() { git ls-files '*.cc' '*.h'; }

case "${1:-}" in
  --format)
    cxx_files | xargs clang-format -i
    exit 0
    ;;
  --format-check)
    status=0
    for f in $(cxx_files); do
      if ! clang-format "$f" | cmp -s - "$f"; then
        echo "$f"
        status=1
      fi
    done
    exit $status
    ;;
esac

bash scripts/deps.sh
jobs=$(nproc)
status=0

# clang-tidy needs the compile commands; the fuzz targets are compiled in
# their own build (clang) and checked with its commands.
cmake -S . -B build-analyse -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
tidy_log=build-analyse/clang-tidy.log
run-clang-tidy -p build-analyse -quiet -j "$jobs" "$PWD/src/" "$PWD/bench/" "$PWD/tests/" \
  > "$tidy_log" 2>&1 || true
if [ -f build-fuzz/compile_commands.json ]; then
  run-clang-tidy -p build-fuzz -quiet -j "$jobs" "$PWD/fuzz/" >> "$tidy_log" 2>&1 || true
fi
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$tidy_log" | grep -E '^/.*: (warning|error): ' | sort -u || true)
if [ -n "$findings" ]; then
  echo "clang-tidy:"
  echo "$findings" | sed "s|$PWD/||"
  status=1
else
  echo "clang-tidy: clean"
fi

if ! cppcheck --std=c++20 --language=c++ --enable=warning,style,performance,portability \
    --inline-suppr --error-exitcode=1 -q -j "$jobs" -I src \
    --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
    --template='{file}:{line}: {severity}: {message} [{id}]' src bench fuzz; then
  status=1
else
  echo "cppcheck: clean"
fi
exit $status
