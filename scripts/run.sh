#!/usr/bin/env bash
# Sets up the machine, builds trawlex and starts it on a demo configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Only the programs the demo starts; the test command builds the rest.
bash scripts/build.sh trawlex trawlex-spamc
exec bash scripts/demo.sh
