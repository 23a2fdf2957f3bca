#!/usr/bin/env bash
# The whole suite: every test of the main build, then the tests labelled
# "sanitize" (the code that parses and threads) in an address+undefined
# sanitizer build, and of those the ones labelled "threads" (the tests that
# run threads of their own) in a thread sanitizer build.
#
# The two sanitizer builds compile while the main suite runs: its tests spend
# most of their time waiting for peers, time-outs and calls. The builds run at
# the scheduler's idle priority, so they take only processor time that no
# test wants, and each suite starts once its own build is done.
set -uo pipefail
main=${1:-build} asan=${2:-build-asan} tsan=${3:-build-tsan}
jobs=$(nproc)
status=0
started=$SECONDS

phase() { printf '== %s (%d s into the suite)\n' "$1" $((SECONDS - started)); }

# One line a build for the end: "main: 65 passed, 0 failed", from CTest's own
# summary ("100% tests passed, 0 tests failed out of 65"); a build whose tests
# never ran says so.
summary=()
count() {  # name log
  local line passed failed total
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$2" | tail -n 1)
  if [ -z "$line" ]; then summary+=("$1: no tests ran"); return; fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((total - failed))
  summary+=("$1: $passed passed, $failed failed")
}

# Idle scheduling class where the system allows it, the lowest nice value otherwise.
idle=(nice -n 19)
if chrt --idle 0 true 2>/dev/null; then idle=(chrt --idle 0 nice -n 19); fi

configure_sanitizer() {  # kind dir
  local opt=-DREVIZERAR_ASAN=ON
  [ "$1" = tsan ] && opt=-DREVIZERAR_TSAN=ON
  mkdir -p "$2"
  cmake -S . -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREVIZERAR_BENCH=OFF "$opt" >"$2/configure.log" 2>&1
}

dir_of() {  # kind
  if [ "$1" = tsan ]; then echo "$tsan"; else echo "$asan"; fi
}

# The address sanitizer's tests wait like the others; the thread
# sanitizer's compute ten times as much, two at a time.
parallel_of() {  # dir
  if [ "$1" = "$tsan" ]; then echo 2; else echo 3; fi
}

label_of() {  # dir
  if [ "$1" = "$tsan" ]; then echo threads; else echo sanitize; fi
}

# Only the programs of the labelled tests (and what they depend on) are
# built. A test named apart from its program (a second corpus replayed by the
# same fuzz target) is built through that program's own test.
build_sanitizer() {  # dir
  local targets
  mapfile -t targets < <(comm -12 \
    <(ctest --test-dir "$1" -N -L "$(label_of "$1")" | sed -n 's/^ *Test *#[0-9]*: //p' | sort -u) \
    <(ninja -C "$1" -t targets all | sed -n 's/^\([^:/]*\): phony$/\1/p' | sort -u))
  echo "${#targets[@]} test programs" >"$1/build.log"
  "${idle[@]}" cmake --build "$1" -j "$jobs" --target "${targets[@]}" >>"$1/build.log" 2>&1
}

# The configure steps are quick and write into the source tree's build
# folders only; they run first so that a failure shows before the long runs.
configured=()
for kind in asan tsan; do
  dir=$(dir_of "$kind")
  if configure_sanitizer "$kind" "$dir"; then
    configured+=("$kind")
  else
    tail -n 20 "$dir/configure.log"
    echo "sanitizer configure $kind failed"
    status=1
    summary+=("$kind: configure failed, no tests ran")
  fi
done

# One background job builds both, one after the other, and leaves a mark
# with the exit status of each.
rm -f "$asan/build.status" "$tsan/build.status"
(
  for kind in "${configured[@]}"; do
    dir=$(dir_of "$kind")
    build_sanitizer "$dir"
    echo $? >"$dir/build.status"
  done
) &
builder=$!

# Four at a time: most tests wait far more than they compute (calls, time-outs).
phase "main build: tests"
ctest --test-dir "$main" --output-on-failure -j 4 2>&1 | tee "$main/ctest.log" || status=1
count main "$main/ctest.log"

for kind in "${configured[@]}"; do
  dir=$(dir_of "$kind")
  phase "$kind build: waiting for its programs"
  while [ ! -e "$dir/build.status" ] && kill -0 "$builder" 2>/dev/null; do sleep 2; done
  if [ "$(cat "$dir/build.status" 2>/dev/null)" != 0 ]; then
    tail -n 40 "$dir/build.log"
    echo "sanitizer build $kind failed"
    status=1
    summary+=("$kind: build failed, no tests ran")
    continue
  fi
  phase "$kind build: $(head -n 1 "$dir/build.log"), tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
    ctest --test-dir "$dir" -L "$(label_of "$dir")" --output-on-failure -j "$(parallel_of "$dir")" 2>&1 | tee "$dir/ctest.log" || status=1
  count "$kind" "$dir/ctest.log"
done
wait "$builder" 2>/dev/null
rm -f "$asan/build.status" "$tsan/build.status"
phase "done, status $status"
printf '%s\n' "${summary[@]}"
exit $status
