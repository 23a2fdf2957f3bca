#!/usr/bin/env bash
# The whole suite: every test of the main build, then the tests labelled
# "sanitize" (the code that threads and parses) in an address+undefined
# sanitizer build and in a thread sanitizer build.
set -uo pipefail
main=${1:-build} asan=${2:-build-asan} tsan=${3:-build-tsan}
jobs=$(nproc)
status=0

ctest --test-dir "$main" --output-on-failure -j 2 || status=1

for kind in asan tsan; do
  dir=$asan; opt=-DREVIZERAR_ASAN=ON
  [ "$kind" = tsan ] && { dir=$tsan; opt=-DREVIZERAR_TSAN=ON; }
  # Only the programs of the labelled tests (and what they depend on) are built.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREVIZERAR_BENCH=OFF "$opt" >/dev/null || {
    echo "sanitizer configure $kind failed"; status=1; continue; }
  # A test named apart from its program (a second corpus replayed by the same
  # fuzz target) is built through that program's own test.
  mapfile -t targets < <(comm -12 \
    <(ctest --test-dir "$dir" -N -L sanitize | sed -n 's/^ *Test *#[0-9]*: //p' | sort -u) \
    <(ninja -C "$dir" -t targets all | sed -n 's/^\([^:/]*\): phony$/\1/p' | sort -u))
  echo "== $kind build: ${#targets[@]} test programs"
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >"$dir/build.log" 2>&1 || {
    tail -n 40 "$dir/build.log"; echo "sanitizer build $kind failed"; status=1; continue; }
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
    ctest --test-dir "$dir" -L sanitize --output-on-failure -j 2 || status=1
done
exit $status
