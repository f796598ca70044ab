#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the CTest suite, then
# the Debian packages built, installed, tried and purged again (scripts/package_test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j"$(nproc)")
bash scripts/package_test.sh
