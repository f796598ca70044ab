#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under ASan and UBSan into
# build-fuzz/ and runs each for SECONDS, starting from its seeds in fuzz/corpus/<name>/.
# New inputs go to build-fuzz/fuzz/corpus/<name>/, crashing ones and the logs to
# build-fuzz/fuzz/artifacts/ and build-fuzz/fuzz/logs/. Exits non-zero when any
# target finds a crash. With BUILD_LOCK set, configuring and building hold that lock
# file (flock), for machines where other builds run at the same time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: bash scripts/fuzz.sh SECONDS}
build_dir=build-fuzz
lock=()
[ -n "${BUILD_LOCK:-}" ] && lock=(flock "$BUILD_LOCK")

bash scripts/setup.sh
CC=clang CXX=clang++ "${lock[@]}" cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRAWLEX_FUZZ=ON -DTRAWLEX_BUILD_TESTS=OFF >/dev/null
"${lock[@]}" cmake --build "$build_dir" --target fuzzers -j"$(nproc)"

out=$build_dir/fuzz
mkdir -p "$out/logs" "$out/artifacts"
failed=0
for fuzzer in "$out"/bin/*; do
  name=$(basename "$fuzzer")
  mkdir -p "$out/corpus/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  log=$out/logs/$name.log
  status=0
  UBSAN_OPTIONS=print_stacktrace=1 "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" "$out/corpus/$name" "${seeds[@]}" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "$name: ok, ${runs:-?} runs in ${seconds} s, corpus $(ls "$out/corpus/$name" | wc -l) inputs"
  else
    failed=1
    echo "$name: FAILED (exit status $status) after ${runs:-?} runs; log $log"
    grep -aE '^check failed|ERROR|runtime error|Test unit written' "$log" | head -n 5 | sed 's/^/  /'
  fi
done
exit "$failed"
