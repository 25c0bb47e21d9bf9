#!/usr/bin/env bash
# Builds the libFuzzer binaries with clang in build-fuzz and runs each for a
# bounded time, starting from the generated seeds, the committed findings and
# what earlier runs kept in build-fuzz/fuzz/work.
#
#   bash scripts/fuzz.sh [SECONDS_EACH] [HARNESS...]
#
# SECONDS_EACH defaults to 60; the harnesses default to all eight. A finding
# (crash, leak, time-out, memory blow-up) is written to
# build-fuzz/fuzz/findings/<harness>/; copy it to fuzz/regressions/<harness>/
# once fixed, so that the normal test suite replays it. Exits 1 when any run
# found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  harnesses=(fuzz_listfile fuzz_settings fuzz_jpeg fuzz_package fuzz_target fuzz_record fuzz_journal fuzz_huffman fuzz_archive)
fi

# libFuzzer comes with clang's runtime libraries; only this script needs them.
bash scripts/install-deps.sh clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTOVRANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target make_corpus "${harnesses[@]}"

out=build-fuzz/fuzz
ASAN_OPTIONS=detect_leaks=0 "$out/make_corpus" "$out/corpus"

# The longest input each harness is given: a package is a small archive, the
# others are files a package carries.
max_len_of() {
  case $1 in
    fuzz_package | fuzz_target | fuzz_record | fuzz_archive) echo 65536 ;;
    fuzz_journal) echo 4096 ;;
    fuzz_jpeg) echo 65536 ;;
    fuzz_settings) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

# The harnesses hand every input to the code through a scratch file; memory
# makes that several times faster than disk.
if [[ -d /dev/shm && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi

# The leaks the sanitizer suite also tolerates: inside libraries, never ours.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0

summary=()
found_any=0
for h in "${harnesses[@]}"; do
  work=$out/work/$h
  findings=$out/findings/$h
  mkdir -p "$work" "$findings" fuzz/regressions/$h
  dict=()
  [[ -f fuzz/dicts/$h.dict ]] && dict=(-dict="fuzz/dicts/$h.dict")
  log=$out/$h.log
  echo "== $h: ${seconds} s"
  touch "$out/.start"
  status=0
  "$out/$h" "$work" "$out/corpus/$h" "fuzz/regressions/$h" \
    -max_total_time="$seconds" -max_len="$(max_len_of "$h")" -timeout=10 -rss_limit_mb=2048 \
    -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" \
    >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  count=$(find "$findings" -type f -newer "$out/.start" | wc -l)
  corpus=$(find "$work" -type f | wc -l)
  line="$h: ${runs:-?} runs, ${rate:-?}/s, corpus $corpus, findings $count (exit $status)"
  echo "$line"
  if ((status != 0)) || ((count > 0)); then
    found_any=1
    grep -E "^==[0-9]+==ERROR|SUMMARY|ALARM|Test unit written" "$log" | head -5 || true
  fi
  summary+=("$line")
done

echo
echo "== summary (logs in $out/*.log)"
printf '%s\n' "${summary[@]}"
exit $found_any
