#!/bin/bash
# Builds Sendora and starts it on its local defaults. Extra arguments go to
# the program (for example: debug_file /tmp/sendora exit).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENDORA_BUILD_TESTS=OFF
cmake --build build -j"${JOBS:-2}" --target sendora sendora-data resources
exec build/bin/sendora "$@"
