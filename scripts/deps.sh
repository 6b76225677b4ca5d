#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
# As root it runs apt-get itself; otherwise it prints the line to run.
#   scripts/deps.sh            the build, its tests and tools
#   scripts/deps.sh cluster    the distributed file system of scripts/cluster.sh
set -euo pipefail
need=()
case "${1:-build}" in
  build)
    # clang and libclang-rt-14-dev: the fuzz targets; clang-tidy, clang-format,
    # cppcheck: scripts/analyse.sh; groff-base: the manual page's test;
    # liblmdb-dev and libdb-dev: the engine's peers in bench/engine_bench.
    wanted=(cmake ninja-build g++ libre2-dev libgtest-dev pkg-config libsqlite3-dev
      liblmdb-dev libdb-dev clang libclang-rt-14-dev clang-tidy clang-format cppcheck
      groff-base)
    ;;
  cluster)
    # The file server and its FUSE client, and the checker's python3, for
    # scripts/cluster.sh only.
    wanted=(glusterfs-server glusterfs-client python3)
    ;;
  *)
    echo "deps: unknown group $1 (build, cluster)" >&2
    exit 2
    ;;
esac
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
else
  echo "Missing packages. Run as root:"
  echo "  apt-get install -y ${need[*]}"
  exit 1
fi
