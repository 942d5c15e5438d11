#!/bin/bash
# Installs what the tests need, builds everything and runs every test:
# the main build (AddressSanitizer + UndefinedBehaviorSanitizer, GUI tests on
# private Xvfb displays) and the clang build of the fuzz targets, each run
# for a bounded number of iterations; then the Debian package, built from a
# release build and tried in a fresh Debian 12 root (scripts/test-deb.sh;
# SENDORA_TEST_DEB=0 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${JOBS:-2}
build=${BUILD_DIR:-build-test}
fuzz=${FUZZ_DIR:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSENDORA_SANITIZE=ON
cmake --build "$build" -j"$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 600)

cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENDORA_FUZZ=ON \
  -DSENDORA_BUILD_GUI=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$fuzz" -j"$jobs"
(cd "$fuzz" && ctest --output-on-failure -j"$jobs" -L fuzz)

if [ "${SENDORA_TEST_DEB:-1}" != 0 ]; then
  JOBS=$jobs bash scripts/test-deb.sh
fi
