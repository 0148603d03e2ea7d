#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60), failing on any
# finding. The committed corpus and every kept finding (fuzz/regressions/<target>/) run first;
# new inputs go to a scratch folder, so the repository is never written.
#   fuzz/run.sh [SECONDS] [TARGET...]        e.g. fuzz/run.sh 600 fuzz_fat_image
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
dir=${FUZZ_BUILD_DIR:-build-fuzz}
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDIRSCAN_FUZZ=ON -DDIRSCAN_TESTS=OFF -DDIRSCAN_DOS=OFF >/dev/null
fi
cmake --build "$dir" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in fuzz_command_tail fuzz_names fuzz_fat_image; do
    [ -x "$dir/fuzz/$t" ] && targets+=("$t")
  done
fi
status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  scratch=$(mktemp -d)
  seeds=(fuzz/corpus/"$name")
  [ -d fuzz/regressions/"$name" ] && seeds+=(fuzz/regressions/"$name")
  max_len=4096
  case $name in command_tail) max_len=126 ;; fat_image) max_len=131072 ;; esac
  echo "fuzz: $t for ${seconds}s" >&2
  if ! "$dir/fuzz/$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$scratch/" \
      "$scratch" "${seeds[@]}" 2>"$scratch/log"; then
    tail -n 40 "$scratch/log" >&2
    echo "fuzz: $t found a fault; the input is in $scratch" >&2
    status=1
    continue
  fi
  grep -E '^stat::number_of_executed_units' "$scratch/log" | sed "s/^/$t: /" >&2
  rm -rf "$scratch"
done
exit $status
