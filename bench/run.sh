#!/usr/bin/env bash
# The benchmark: builds dirscan and the bench tools, makes the trees (once, then cached), checks
# dirscan's full listing of each tree, then times dirscan beside the bare walk and the peers in
# paired rounds and prints medians and ratios. It reports speed; it never fails on a time.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/run.sh [--small] [--no-build] [--profile]

  (default)   trees of 1,000,000 and 200,000 entries and an empty folder, 10 paired rounds
  --small     one tree of 20,000 entries, 3 rounds: checks that the kit works (CI runs this)
  --no-build  use the binaries as they are (DIRSCAN, GEN_TREE, BARE_WALK, PAIRED_RUNS, or
              those in BUILD_DIR)
  --profile   instead of timing: where dirscan's time goes on the 200,000-entry tree (perf,
              callgrind and strace where installed)

Environment: BENCH_DIR (trees and outputs, default /tmp/dirscan-bench), BUILD_DIR (default
build-bench in the repository), BENCH_SIZES, BENCH_SEED (1), BENCH_RUNS, BENCH_WARMUP,
BENCH_START_RUNS (rounds for the empty folder), BENCH_REQUIRE_STORED=1 (a tree without a
stored listing fails the check).
EOF
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
small=0 build=1 profile=0
for arg in "$@"; do
  case $arg in
    --small) small=1 ;;
    --no-build) build=0 ;;
    --profile) profile=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

BENCH_DIR=${BENCH_DIR:-/tmp/dirscan-bench}
BUILD_DIR=${BUILD_DIR:-$repo/build-bench}
seed=${BENCH_SEED:-1}
if [ $small -eq 1 ]; then
  sizes=${BENCH_SIZES:-20000} runs=${BENCH_RUNS:-3} warmup=${BENCH_WARMUP:-1}
  start_runs=${BENCH_START_RUNS:-10}
elif [ $profile -eq 1 ]; then
  sizes=${BENCH_SIZES:-200000} runs=0 warmup=0 start_runs=0
else
  sizes=${BENCH_SIZES:-1000000 200000} runs=${BENCH_RUNS:-10} warmup=${BENCH_WARMUP:-2}
  start_runs=${BENCH_START_RUNS:-50}
fi
cores=$(nproc)
say() { printf '%s\n' "$*"; }
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

# ---- setup: the peers, when they can be had (never in --small: CI runs what it has) ----
if [ $small -eq 0 ] && [ $profile -eq 0 ]; then
  wanted=()
  command -v bfs >/dev/null || wanted+=(bfs)
  command -v fdfind >/dev/null || command -v fd >/dev/null || wanted+=(fd-find)
  if [ ${#wanted[@]} -gt 0 ] && command -v apt-get >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    say "bench: installing ${wanted[*]}"
    { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
        $sudo apt-get install -y -qq "${wanted[@]}" >/dev/null; } ||
      say "bench: could not install ${wanted[*]}; running without"
  fi
fi
if [ $profile -eq 1 ] && ! command -v perf >/dev/null; then
  die "--profile needs perf (Debian package linux-perf)"
fi

# ---- build ----
if [ $build -eq 1 ]; then
  log=$(mktemp)
  { [ -f "$BUILD_DIR/build.ninja" ] ||
      cmake -S "$repo" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release; } >"$log" 2>&1 &&
    cmake --build "$BUILD_DIR" --target dirscan gen_tree bare_walk paired_runs >"$log" 2>&1 ||
    { cat "$log" >&2; rm -f "$log"; die "the build failed"; }
  rm -f "$log"
fi
DIRSCAN=${DIRSCAN:-$BUILD_DIR/dirscan}
GEN_TREE=${GEN_TREE:-$BUILD_DIR/bench/gen_tree}
BARE_WALK=${BARE_WALK:-$BUILD_DIR/bench/bare_walk}
PAIRED_RUNS=${PAIRED_RUNS:-$BUILD_DIR/bench/paired_runs}
for tool in "$DIRSCAN" "$GEN_TREE" "$BARE_WALK" "$PAIRED_RUNS"; do
  [ -x "$tool" ] || die "$tool: not built"
done
fd_bin=$(command -v fdfind || command -v fd || true)

mkdir -p "$BENCH_DIR/out"
cd "$BENCH_DIR"

label() {  # 1000000 -> 1M, 200000 -> 200k
  local n=$1
  if [ "$n" -ge 1000000 ] && [ $((n % 1000000)) -eq 0 ]; then say "$((n / 1000000))M"
  elif [ "$n" -ge 1000 ] && [ $((n % 1000)) -eq 0 ]; then say "$((n / 1000))k"
  else say "$n"; fi
}

# ---- trees: made once per generator source, size and seed; a half-made tree is never used ----
generator=$(sha256sum "$here/gen_tree.cpp" | cut -c1-12)
tree_for() { say "$BENCH_DIR/tree-$1-seed$seed-$generator"; }
make_tree() {
  local tree
  tree=$(tree_for "$1")
  [ -f "$tree.info" ] && return 0
  rm -rf "$tree" "$tree.partial"
  say "bench: generating $(label "$1") entries (seed $seed) in $tree"
  "$GEN_TREE" --seed "$seed" "$1" "$tree.partial" >"$tree.info.partial"
  mv "$tree.partial" "$tree"
  mv "$tree.info.partial" "$tree.info"
}
mkdir -p "$BENCH_DIR/empty"

# ---- the listing check: dirscan's *.* listing is complete, repeatable and, for a tree with a
# stored expectation, byte for byte what it was ----
expected_file=$here/expected_listings.txt
check_listing() {
  local size=$1 tree listing status lines counts entries dirs want sha stored
  tree=$(tree_for "$size")
  listing=$BENCH_DIR/out/listing-$(label "$size").txt
  status=0
  DIRSCAN_DRIVE_C=$tree "$DIRSCAN" 'C:\*.*' >"$listing" 2>"$listing.err" || status=$?
  [ $status -eq 0 ] || die "dirscan on $tree exited $status: $(head -c 300 "$listing.err")"
  if [ -s "$listing.err" ]; then die "dirscan on $tree wrote to standard error: $(head -c 300 "$listing.err")"; fi
  DIRSCAN_DRIVE_C=$tree "$DIRSCAN" 'C:\*.*' | cmp -s - "$listing" ||
    die "two runs of dirscan on $tree gave different listings"
  # Every entry the bare walk sees, plus "." and ".." in every directory but the root.
  counts=$("$BARE_WALK" --stats "$tree" 2>&1 >/dev/null)
  entries=$(sed -n 's/.*entries=\([0-9]*\).*/\1/p' <<<"$counts")
  dirs=$(sed -n 's/.*dirs=\([0-9]*\).*/\1/p' <<<"$counts")
  want=$((entries + 2 * (dirs - 1)))
  lines=$(wc -l <"$listing")
  [ "$lines" -eq "$want" ] || die "dirscan listed $lines lines of $tree; the tree has $want"
  if grep -qv $'\r$' "$listing"; then die "a line of dirscan's listing does not end in CR LF"; fi
  sha=$(sha256sum "$listing" | cut -c1-64)
  stored=$(awk -v g="$generator" -v s="$seed" -v n="$size" \
    '$1 == g && $2 == s && $3 == n { print $4 " " $5 }' "$expected_file" 2>/dev/null || true)
  if [ -n "$stored" ]; then
    [ "$stored" = "$lines $sha" ] || die "dirscan's listing of the $(label "$size") tree changed:" \
      "$lines lines, sha256 $sha; expected $stored (bench/expected_listings.txt)"
    say "listing $(label "$size"): $lines lines, complete, repeatable, identical to the stored one"
  else
    say "listing $(label "$size"): $lines lines, complete, repeatable; none stored for this tree."
    say "  Once it is checked, store it as this line of bench/expected_listings.txt:"
    say "  $generator $seed $size $lines $sha"
    if [ "${BENCH_REQUIRE_STORED:-0}" = 1 ]; then die "no stored listing for the $(label "$size") tree"; fi
  fi
}

# ---- profile ----
if [ $profile -eq 1 ]; then
  for size in $sizes; do make_tree "$size"; check_listing "$size"; done
  size=${sizes%% *}
  tree=$(tree_for "$size")
  prof_build=$BUILD_DIR-profile
  cmake -S "$repo" -B "$prof_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fno-omit-frame-pointer" -DBUILD_TESTING=OFF -DDIRSCAN_DOS=OFF >/dev/null
  cmake --build "$prof_build" --target dirscan >/dev/null
  DIRSCAN_DRIVE_C=$tree "$prof_build/dirscan" 'C:\*.*' >/dev/null  # warm
  data=$BENCH_DIR/perf-$(label "$size").data
  # perf samples the shell that repeats the runs too; only dirscan's samples are shown, as shares
  # of dirscan's own.
  sample() {  # data runs tree
    # shellcheck disable=SC2016  # $0 and $1 are for the inner shell
    DIRSCAN_DRIVE_C=$3 perf record -q -F 19999 -o "$1" -- \
      sh -c 'i=0; while [ $i -lt "$1" ]; do "$0" "C:\*.*" >/dev/null; i=$((i + 1)); done' \
      "$prof_build/dirscan" "$2" 2>"$1.log" || true
    [ -s "$1" ] || die "perf record: $(cat "$1.log")"
  }
  report() {  # data keys limit
    perf report -i "$1" --stdio --no-children --sort "comm,$2" 2>/dev/null | grep -v '^#' |
      awk '$2 == "dirscan" { sub("%", "", $1); share[++n] = $1; total += $1
                             $1 = ""; $2 = ""; line[n] = substr($0, 3); sub(/ +- +-$/, "", line[n]) }
           END { for (i = 1; i <= n; i++)
                   if (share[i] * 100 / total >= '"$3"')
                     printf "  %6.2f%%  %s\n", share[i] * 100 / total, substr(line[i], 1, 130) }'
  }
  say "== where dirscan 'C:\\*.*' spends its time on the $(label "$size") tree, output to /dev/null"
  sample "$data" 5 "$tree"
  say "-- perf, five runs: self time by binary (the kernel's part is the system calls)"
  report "$data" dso 0.1
  say "-- perf, five runs: self time by function"
  report "$data" dso,symbol 0.5 | head -30 || true
  # Inclusive cost from callgrind: user-space instructions, callees counted in; the kernel is not
  # seen here. The lines of a recursion's inner levels (FINDFILES'2) are left out.
  if command -v valgrind >/dev/null; then
    cg=$BENCH_DIR/callgrind-$(label "$size").out
    DIRSCAN_DRIVE_C=$tree valgrind --tool=callgrind --callgrind-out-file="$cg" \
      "$prof_build/dirscan" 'C:\*.*' >/dev/null 2>"$cg.log" || die "callgrind: $(tail -3 "$cg.log")"
    say "-- callgrind: user-space instructions by function, callees counted in"
    callgrind_annotate --inclusive=yes "$cg" 2>/dev/null |
      awk '/file:function/ { on = 1; getline; next } on && NF' |
      sed -e 's| \[[^]]*\]$||' -e 's|[^ ]*/||' | grep -v -e 'below main' -e '???:' -e "'[0-9]*$" |
      cut -c1-150 | head -25 || true
  fi
  if command -v strace >/dev/null; then
    say "-- system calls"
    DIRSCAN_DRIVE_C=$tree strace -c -o "$BENCH_DIR/strace.txt" "$prof_build/dirscan" 'C:\*.*' \
      >/dev/null
    head -12 "$BENCH_DIR/strace.txt"
  fi
  say "== start-up: dirscan 'C:\\*.*' on an empty folder"
  sample "$data.start" 300 "$BENCH_DIR/empty"
  say "-- perf, 300 runs: self time by binary"
  report "$data.start" dso 0.1
  say "-- perf, 300 runs: self time by function"
  report "$data.start" dso,symbol 1 | head -15 || true
  exit 0
fi

# ---- timing ----
results=$BENCH_DIR/results.tsv
: >"$results"
# One command file per case. What each command does, so that they are comparable: all walk the
# same directories (none whose name begins with a dot, never through a link) and print one line
# per match; *.TXT is matched without regard to case, as DOS matches it.
write_commands() {  # tree pattern output-kind
  local tree=$1 kind=$3 spec bare_match=() find_match=() fd_match=()
  if [ "$2" = '*.TXT' ]; then
    spec='C:\*.TXT' bare_match=(--suffix .TXT) fd_match=(-i -g '*.txt')
    find_match=(-iname '*.txt' -print -o -type d -name '.*' -prune)
  else
    spec='C:\*.*' fd_match=(.)
    find_match=(-print -type d -name '.*' -prune)
  fi
  command_line() {  # name output-file words...
    local name=$1 file=$2
    shift 2
    [ "$kind" = null ] && file=/dev/null
    (IFS=$'\t' && say "$name"$'\t'"$file"$'\t'"$*")
  }
  command_line dirscan "$BENCH_DIR/out/dirscan.txt" "DIRSCAN_DRIVE_C=$tree" "$DIRSCAN" "$spec"
  command_line bare "$BENCH_DIR/out/bare.txt" "$BARE_WALK" "${bare_match[@]}" "$tree"
  # What two designs cost on this machine: every directory read twice, a stat of every entry.
  if [ "$2" = '*.*' ] && [ "$kind" = null ] && [ "$tree" != "$BENCH_DIR/empty" ]; then
    command_line "bare, read twice" /dev/null "$BARE_WALK" --twice "$tree"
    command_line "bare, stat each" /dev/null "$BARE_WALK" --stat "$tree"
  fi
  if command -v bfs >/dev/null; then
    command_line bfs "$BENCH_DIR/out/bfs.txt" bfs "$tree" "${find_match[@]}"
  fi
  command_line find "$BENCH_DIR/out/find.txt" find "$tree" "${find_match[@]}"
  if [ -n "$fd_bin" ]; then
    command_line "fd -j1" "$BENCH_DIR/out/fd1.txt" "$fd_bin" -u -j1 -E '.*/' "${fd_match[@]}" "$tree"
    command_line "fd -j$cores" "$BENCH_DIR/out/fdn.txt" "$fd_bin" -u "-j$cores" -E '.*/' \
      "${fd_match[@]}" "$tree"
  fi
}

time_case() {  # tree label pattern kind rounds warmup
  local file=$BENCH_DIR/commands.tsv
  write_commands "$1" "$3" "$4" >"$file"
  local where=/dev/null
  [ "$4" = file ] && where=file
  "$PAIRED_RUNS" --runs "$5" --warmup "$6" --baseline bare --versus bfs --results "$results" \
    --scenario "$2 $3 >$where" "$file"
}

say "dirscan bench: $cores cores, $(uname -sr), seed $seed, $runs paired rounds"
for size in $sizes; do
  make_tree "$size"
  check_listing "$size"
done
for size in $sizes; do
  tree=$(tree_for "$size")
  for pattern in '*.TXT' '*.*'; do
    for kind in null file; do
      time_case "$tree" "$(label "$size")" "$pattern" "$kind" "$runs" "$warmup"
    done
  done
done
time_case "$BENCH_DIR/empty" empty '*.*' null "$start_runs" "$warmup"
rm -f "$BENCH_DIR"/out/{dirscan,bare,bfs,find,fd1,fdn}.txt

# ---- summary: ratios per case, then the targets as they stand (reported, never asserted) ----
say ""
say "Summary: median of the paired ratios (x bare = to the bare walk, x bfs = to bfs)"
awk -F'\t' '
  { if (!($1 in seen)) { seen[$1] = 1; cases[++nc] = $1 }
    if (!($2 in known)) { known[$2] = 1; names[++nn] = $2 }
    bare[$1, $2] = $4; bfs[$1, $2] = $5; ms[$1, $2] = $3; kb[$1, $2] = $6 }
  END {
    printf "| case |"; for (j = 1; j <= nn; j++) printf " %s |", names[j]; print ""
    printf "|---|"; for (j = 1; j <= nn; j++) printf "---|"; print ""
    for (i = 1; i <= nc; i++) {
      printf "| %s x bare |", cases[i]
      for (j = 1; j <= nn; j++) printf " %s |", ((cases[i], names[j]) in bare) ? bare[cases[i], names[j]] : "-"
      print ""
    }
    for (i = 1; i <= nc; i++) {
      printf "| %s x bfs |", cases[i]
      for (j = 1; j <= nn; j++) printf " %s |", ((cases[i], names[j]) in bfs) ? bfs[cases[i], names[j]] : "-"
      print ""
    }
    worst_bare = 0; worst_bfs = 0; peak = 0; start = -1
    for (i = 1; i <= nc; i++) {
      c = cases[i]
      if (c ~ /^empty/) { start = ms[c, "dirscan"]; continue }
      if (bare[c, "dirscan"] + 0 > worst_bare) worst_bare = bare[c, "dirscan"] + 0
      if (bfs[c, "dirscan"] != "-" && bfs[c, "dirscan"] + 0 > worst_bfs) worst_bfs = bfs[c, "dirscan"] + 0
      if (kb[c, "dirscan"] + 0 > peak) peak = kb[c, "dirscan"] + 0
    }
    print ""
    printf "dirscan, worst case: %.2f x bare (target 1.2), %s x bfs (target 0.88), peak %.1f MiB (target 16)\n",
      worst_bare, (worst_bfs > 0 ? sprintf("%.2f", worst_bfs) : "-"), peak / 1024
    if (start >= 0) printf "dirscan on an empty folder: %.2f ms (target 2 ms)\n", start
  }' "$results"
