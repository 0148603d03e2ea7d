#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60), failing on any
# finding. The committed corpus and every kept finding (fuzz/regressions/<target>/) run first.
# New inputs go to a corpus folder in the build folder, kept from run to run; logs and findings
# to a scratch folder there too. So the repository is never written, and a clean-up of /tmp
# cannot take a long run's logs. FUZZ_JOBS=N runs N processes of each target side by side on
# the one corpus, for long runs by hand; each one's executions are shown as libFuzzer counts
# them, and their sum.
#   fuzz/run.sh [SECONDS] [TARGET...]        e.g. fuzz/run.sh 600 fuzz_fat_image
#   FUZZ_JOBS=14 fuzz/run.sh 900             the long run
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-1}
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDIRSCAN_FUZZ=ON -DBUILD_TESTING=OFF -DDIRSCAN_DOS=OFF >/dev/null
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_command_tail fuzz_names fuzz_fat_image fuzz_iso_image fuzz_packed_image)
# Only the targets: nothing else in the tree needs to build with clang for them.
cmake --build "$dir" --target "${targets[@]}" >/dev/null

status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  scratch=$(mktemp -d "$(cd "$dir" && pwd)/run-$name.XXXXXX")
  seeds=(fuzz/corpus/"$name")
  [ -d fuzz/regressions/"$name" ] && seeds+=(fuzz/regressions/"$name")
  max_len=4096
  case $name in command_tail) max_len=126 ;; fat_image | iso_image) max_len=131072 ;; packed_image) max_len=16384 ;; esac
  echo "fuzz: $t for ${seconds}s, $jobs process(es)" >&2
  # What the runs learn stays in the build folder, so that the next run goes on from there.
  corpus=$dir/corpus-$name
  mkdir -p "$corpus"
  pids=()
  for j in $(seq 1 "$jobs"); do
    mkdir -p "$scratch/artifacts$j"
    "$dir/fuzz/$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$scratch/artifacts$j/" \
      "$corpus" "${seeds[@]}" 2>"$scratch/log$j" &
    pids+=($!)
  done
  failed=0
  for j in $(seq 1 "$jobs"); do
    if ! wait "${pids[$((j - 1))]}"; then
      tail -n 40 "$scratch/log$j" >&2
      failed=1
    fi
  done
  total=0
  for j in $(seq 1 "$jobs"); do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/log$j")
    echo "$t process $j: stat::number_of_executed_units: ${n:-none}" >&2
    total=$((total + ${n:-0}))
  done
  echo "$t: executions of all $jobs process(es): $total" >&2
  if [ $failed -ne 0 ]; then
    echo "fuzz: $t found a fault; the input and the logs are in $scratch" >&2
    status=1
    continue
  fi
  rm -rf "$scratch"
done
exit $status
