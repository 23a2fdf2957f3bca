#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS each and prints, per target, the
# executions, executions per second (wall and per CPU second), coverage, peak
# memory and findings.
#
#   scripts/fuzz.sh SECONDS [BUILD_DIR]      (default 60 s, build-fuzz)
#
# Targets are found, not listed: every revizerar_add_fuzz_target() of the
# build writes <build>/fuzz_targets/<name> (executable, seed folder). Each
# target starts from its seeds under tests/data and keeps what it learns in
# <build>/fuzz_corpus/<name>; inputs that crash, leak, time out or pass the
# memory bound land in <build>/fuzz_findings/<name>/. The exit status is 1
# when anything was found.
#
# Memory: the address sanitizer keeps freed blocks in a quarantine to catch
# use after free. Its bound counts the bytes asked for, not the blocks with
# their red zones, so a parser that makes many small blocks holds several
# times the bound: at the default 256 MiB the HTTP target passed 1 GiB. The
# quarantine is set to 32 MiB here, and every run is held to 1 GiB of memory
# and 64 MiB per allocation, so growth that remains is a finding.
set -uo pipefail
seconds=${1:-60}
build=${2:-build-fuzz}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DREVIZERAR_FUZZ=ON -DREVIZERAR_BENCH=OFF "${launcher[@]}" >"$build/configure.log" 2>&1 || {
  tail -n 20 "$build/configure.log"; echo "fuzz: configure failed"; exit 2; }
mapfile -t names < <(ls "$build/fuzz_targets" 2>/dev/null | sort)
if [ ${#names[@]} -eq 0 ]; then echo "fuzz: no targets"; exit 2; fi
cmake --build "$build" -j "${JOBS:-2}" --target "${names[@]}" >"$build/fuzz-build.log" 2>&1 || {
  tail -n 40 "$build/fuzz-build.log"; echo "fuzz: build failed"; exit 2; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32:malloc_context_size=10:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
found=0
printf '%-24s %10s %8s %10s %6s %6s %8s %8s\n' target executions exec/s exec/cpu-s cov ft peak-MB findings
for name in "${names[@]}"; do
  { read -r program; read -r seeds; } <"$build/fuzz_targets/$name"
  corpus=$build/fuzz_corpus/$name
  findings=$build/fuzz_findings/$name
  log=$build/fuzz_logs/$name.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  cpu_before=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  "$program" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=1024 \
    -malloc_limit_mb=64 -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1
  rc=$?
  cpu_after=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  ticks=$(getconf CLK_TCK)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  cpu_rate=$(awk -v r="${runs:-0}" -v c=$((cpu_after - cpu_before)) -v t="$ticks" \
    'BEGIN { if (c > 0) printf "%d", r / (c / t); else print "-" }')
  count=$(find "$findings" -type f | wc -l)
  if [ "$rc" -ne 0 ] || [ "$count" -ne 0 ]; then found=1; fi
  printf '%-24s %10s %8s %10s %6s %6s %8s %8s\n' "$name" "${runs:--}" "${rate:--}" "$cpu_rate" "${cov:--}" \
    "${ft:--}" "${peak:--}" "$count"
  if [ "$rc" -ne 0 ]; then
    echo "  $name ended with status $rc; see $log"
    grep -m 3 -E 'ERROR|SUMMARY' "$log" | sed 's/^/  /'
  fi
done
exit $found
