#!/usr/bin/env bash
# Installs the prerequisites if needed, then configures and builds into build/.
# Extra arguments go to the CMake configure step (e.g. -DQUELT_PORTABLE=ON);
# CMAKE_BUILD_PARALLEL_LEVEL caps the parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
