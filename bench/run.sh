#!/usr/bin/env bash
# The benchmark: builds dirscan and the bench tools, makes the trees (once, then cached), checks
# dirscan's full listing of each tree, then times dirscan on 1, 2, 4 and all cores beside the bare
# walk (on one thread and on as many as dirscan has cores) and bfs, in paired rounds, and prints
# the matrix and draws it. It reports speed; it never fails on a time.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/run.sh [--small] [--no-build] [--profile]

  (default)   1,000,000-entry trees of three shapes (wide, small, deep), the machine's /usr
              (read only) and an empty folder, 10 paired rounds per case
  --small     the three shapes at 20,000 entries and the empty folder, 3 rounds, on one core
              and on all: checks that the kit works (CI runs this)
  --no-build  use the binaries as they are (DIRSCAN, GEN_TREE, BARE_WALK, PAIRED_RUNS, or
              those in BUILD_DIR)
  --profile   instead of timing: where dirscan's time goes on the 200,000-entry tree of small
              directories (perf, callgrind and strace where installed)

Environment: BENCH_DIR (trees and outputs, default /tmp/dirscan-bench), BUILD_DIR (default
build-bench in the repository), BENCH_TREES (words SHAPE:ENTRIES, system:FOLDER and empty),
BENCH_CORES (default "1 2 4 all"), BENCH_SEED (1), BENCH_RUNS, BENCH_WARMUP, BENCH_START_RUNS
(rounds for the empty folder), BENCH_PEERS (more peers: "find fd"), BENCH_REQUIRE_STORED=1 (a
generated tree without a stored listing fails the check), BENCH_OPTIONS (dirscan's options to
time beside its default run on every core count, sets separated by commas: "--lfn,--null").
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
  trees=${BENCH_TREES:-wide:20000 small:20000 deep:20000 empty}
  runs=${BENCH_RUNS:-3} warmup=${BENCH_WARMUP:-1} start_runs=${BENCH_START_RUNS:-5}
  BENCH_CORES=${BENCH_CORES:-1 all}
elif [ $profile -eq 1 ]; then
  trees=${BENCH_TREES:-small:200000} runs=0 warmup=0 start_runs=0
else
  trees=${BENCH_TREES:-wide:1000000 small:1000000 deep:1000000 system:/usr empty}
  runs=${BENCH_RUNS:-10} warmup=${BENCH_WARMUP:-2} start_runs=${BENCH_START_RUNS:-30}
fi
peers=${BENCH_PEERS:-}
# Option sets timed beside the default run, each on every core count: "--lfn,--lfn --null".
option_sets=()
if [ -n "${BENCH_OPTIONS:-}" ]; then IFS=, read -r -a option_sets <<<"$BENCH_OPTIONS"; fi
# The cores this process may use (taskset, a container), counted as dirscan counts them.
cores=$(nproc)
say() { printf '%s\n' "$*"; }
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }
core_counts=()
for k in ${BENCH_CORES:-1 2 4 all}; do
  [ "$k" = all ] && k=$cores
  [ "$k" -le "$cores" ] || continue
  [[ " ${core_counts[*]} " == *" $k "* ]] || core_counts+=("$k")
done
# K cores: the last K the process may use (the first ones take most of the machine's interrupts).
cpu_list() {
  local k=$1 list
  list=$(taskset -pc $$ | sed 's/.*: //')
  python3 -c 'import sys
k = int(sys.argv[1]); cpus = []
for part in sys.argv[2].split(","):
    a, _, b = part.partition("-")
    cpus += range(int(a), int(b or a) + 1)
print(",".join(map(str, cpus[-k:])))' "$k" "$list"
}
for tool in taskset python3; do command -v $tool >/dev/null || die "$tool is missing"; done

# ---- setup: the peers, when they can be had (never in --small: CI runs what it has) ----
if [ $small -eq 0 ] && [ $profile -eq 0 ]; then
  wanted=()
  command -v bfs >/dev/null || wanted+=(bfs)
  if [[ " $peers " == *" fd "* ]]; then
    command -v fdfind >/dev/null || command -v fd >/dev/null || wanted+=(fd-find)
  fi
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

# ---- trees: made once per generator source, shape, size and seed; a half-made tree is never
# used. A tree word is SHAPE:ENTRIES (generated), system:FOLDER (walked read only) or empty. ----
generator=$(sha256sum "$here/gen_tree.cpp" | cut -c1-12)
tree_path() {  # word
  case $1 in
    empty) say "$BENCH_DIR/empty" ;;
    system:*) say "${1#system:}" ;;
    *:*) say "$BENCH_DIR/tree-${1%%:*}-${1#*:}-seed$seed-$generator" ;;
    *) die "a tree is SHAPE:ENTRIES, system:FOLDER or empty, not $1" ;;
  esac
}
tree_label() {  # word
  case $1 in
    empty) say empty ;;
    system:*) say "${1#system:}" ;;
    *) say "${1%%:*} $(label "${1#*:}")" ;;
  esac
}
make_tree() {  # word
  local tree shape=${1%%:*} size=${1#*:}
  case $1 in empty | system:*) return 0 ;; esac
  tree=$(tree_path "$1")
  [ -f "$tree.info" ] && return 0
  rm -rf "$tree" "$tree.partial"
  say "bench: generating $(tree_label "$1") entries (seed $seed) in $tree"
  "$GEN_TREE" --seed "$seed" --shape "$shape" "$size" "$tree.partial" >"$tree.info.partial"
  mv "$tree.partial" "$tree"
  mv "$tree.info.partial" "$tree.info"
}
mkdir -p "$BENCH_DIR/empty"

# ---- the listing check: dirscan's *.* listing is complete, repeatable and, for a generated
# tree with a stored expectation, byte for byte what it was ----
expected_file=$here/expected_listings.txt
check_listing() {  # word
  local word=$1 tree name listing status lines counts entries dirs want sha stored shape size
  [ "$word" = empty ] && return 0  # nothing to list: dirscan says so and exits 1
  tree=$(tree_path "$word")
  name=$(tree_label "$word" | tr ' /' '-_')
  listing=$BENCH_DIR/out/listing-$name.txt
  status=0
  DIRSCAN_DRIVE_C=$tree "$DIRSCAN" 'C:\*.*' >"$listing" 2>"$listing.err" || status=$?
  # Every entry the bare walk sees, plus "." and ".." in every directory but the root.
  counts=$("$BARE_WALK" --stats "$tree" 2>&1 >/dev/null)
  entries=$(sed -n 's/.*entries=\([0-9]*\).*/\1/p' <<<"$counts")
  dirs=$(sed -n 's/.*dirs=\([0-9]*\).*/\1/p' <<<"$counts")
  want=$((entries + 2 * (dirs - 1)))
  lines=$(wc -l <"$listing")
  case $word in
    system:*)
      # A real tree may hold directories deeper than a DOS path can name: dirscan says so for
      # each (and exits 2), lists it in its parent and does not enter it. Its listing is then
      # the bare walk's less what lies below those.
      if [ $status -ne 0 ] || [ -s "$listing.err" ]; then
        [ $status -eq 2 ] || die "dirscan on $tree exited $status: $(head -c 300 "$listing.err")"
        if grep -qv ': path too long$' "$listing.err"; then
          die "dirscan on $tree: $(grep -v ': path too long$' "$listing.err" | head -c 300)"
        fi
        [ "$lines" -lt "$want" ] || die "dirscan listed $lines lines of $tree; the tree has $want"
        say "listing $tree: $lines lines of the bare walk's $want; $(wc -l <"$listing.err")" \
          "directories too deep for a DOS path are listed, not entered (exit 2)"
      else
        [ "$lines" -eq "$want" ] || die "dirscan listed $lines lines of $tree; the tree has $want"
        say "listing $tree: $lines lines, complete"
      fi
      ;;
    *)
      [ $status -eq 0 ] || die "dirscan on $tree exited $status: $(head -c 300 "$listing.err")"
      if [ -s "$listing.err" ]; then die "dirscan on $tree wrote to standard error: $(head -c 300 "$listing.err")"; fi
      [ "$lines" -eq "$want" ] || die "dirscan listed $lines lines of $tree; the tree has $want"
      ;;
  esac
  if grep -qv $'\r$' "$listing"; then die "a line of dirscan's listing does not end in CR LF"; fi
  check_option_listings "$word" "$tree" "$status" "$lines"
  # A live system folder may change between two runs (a package installed meanwhile).
  case $word in system:*) return 0 ;; esac
  DIRSCAN_DRIVE_C=$tree "$DIRSCAN" 'C:\*.*' 2>/dev/null | cmp -s - "$listing" ||
    die "two runs of dirscan on $tree gave different listings"
  shape=${word%%:*} size=${word#*:}
  sha=$(sha256sum "$listing" | cut -c1-64)
  stored=$(awk -v g="$generator" -v h="$shape" -v s="$seed" -v n="$size" \
    '$1 == g && $2 == h && $3 == s && $4 == n { print $5 " " $6 }' "$expected_file" 2>/dev/null || true)
  if [ -n "$stored" ]; then
    [ "$stored" = "$lines $sha" ] || die "dirscan's listing of the $(tree_label "$word") tree changed:" \
      "$lines lines, sha256 $sha; expected $stored (bench/expected_listings.txt)"
    say "listing $(tree_label "$word"): $lines lines, complete, repeatable, identical to the stored one"
  else
    say "listing $(tree_label "$word"): $lines lines, complete, repeatable; none stored for this tree."
    say "  Once it is checked, store it as this line of bench/expected_listings.txt:"
    say "  $generator $shape $seed $size $lines $sha"
    if [ "${BENCH_REQUIRE_STORED:-0}" = 1 ]; then die "no stored listing for the $(tree_label "$word") tree"; fi
  fi
}

# Each option set's listing of the tree: the same exit status as the default's, repeatable, and
# on a generated tree as many paths (lines, or NUL-ended with --null) as the default gave. On a
# system folder --lfn may walk directories too deep for a DOS path, so it is counted only.
check_option_listings() {  # word tree status lines
  local word=$1 tree=$2 status=$3 lines=$4 one options listing got count
  for one in "${option_sets[@]}"; do
    read -r -a options <<<"$one"
    listing=$BENCH_DIR/out/listing-options.txt
    got=0
    DIRSCAN_DRIVE_C=$tree "$DIRSCAN" "${options[@]}" 'C:\*.*' >"$listing" 2>"$listing.err" || got=$?
    if [[ " $one " == *" --null "* || " $one " == *" -0 "* ]]; then
      count=$(tr -cd '\0' <"$listing" | wc -c)
    else
      count=$(wc -l <"$listing")
    fi
    case $word in
      system:*)
        [ $got -eq 0 ] || [ $got -eq 2 ] ||
          die "dirscan $one on $tree exited $got: $(head -c 300 "$listing.err")"
        say "listing $tree with $one: $count paths, exit $got"
        ;;
      *)
        [ $got -eq "$status" ] ||
          die "dirscan $one on $tree exited $got, $status without it: $(head -c 300 "$listing.err")"
        [ "$count" -eq "$lines" ] ||
          die "dirscan $one listed $count paths of $tree, $lines without it"
        DIRSCAN_DRIVE_C=$tree "$DIRSCAN" "${options[@]}" 'C:\*.*' 2>/dev/null | cmp -s - "$listing" ||
          die "two runs of dirscan $one on $tree gave different listings"
        say "listing $(tree_label "$word") with $one: $count paths, complete, repeatable"
        ;;
    esac
  done
}

# ---- profile ----
if [ $profile -eq 1 ]; then
  for word in $trees; do make_tree "$word"; check_listing "$word"; done
  word=${trees%% *}
  tree=$(tree_path "$word")
  prof_build=$BUILD_DIR-profile
  cmake -S "$repo" -B "$prof_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fno-omit-frame-pointer" -DBUILD_TESTING=OFF -DDIRSCAN_DOS=OFF >/dev/null
  cmake --build "$prof_build" --target dirscan >/dev/null
  DIRSCAN_DRIVE_C=$tree "$prof_build/dirscan" 'C:\*.*' >/dev/null  # warm
  data=$BENCH_DIR/perf-$(tree_label "$word" | tr " /" "-_").data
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
  say "== where dirscan 'C:\\*.*' spends its time on the $(tree_label "$word" | tr " /" "-_") tree, output to /dev/null"
  sample "$data" 5 "$tree"
  say "-- perf, five runs: self time by binary (the kernel's part is the system calls)"
  report "$data" dso 0.1
  say "-- perf, five runs: self time by function"
  report "$data" dso,symbol 0.5 | head -30 || true
  # Inclusive cost from callgrind: user-space instructions, callees counted in; the kernel is not
  # seen here. The lines of a recursion's inner levels (FINDFILES'2) are left out.
  if command -v valgrind >/dev/null; then
    cg=$BENCH_DIR/callgrind-$(tree_label "$word" | tr " /" "-_").out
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
rounds_file=$BENCH_DIR/rounds.tsv
: >"$rounds_file"
T=$'\t'
# One command file per case. What each command does, so that they are comparable: all walk the
# same directories (none whose name begins with a dot, never through a link) and print one line
# per match; *.TXT is matched without regard to case, as DOS matches it. dirscan runs on each
# core count; the bare walk on one thread, and on as many threads as it is given cores; bfs as
# it comes.
write_commands() {  # tree pattern output-kind
  local tree=$1 kind=$3 spec bare_match=() find_match=() fd_match=() k n=0
  if [ "$2" = '*.TXT' ]; then
    spec='C:\*.TXT' bare_match=(--suffix .TXT) fd_match=(-i -g '*.txt')
    find_match=(-iname '*.txt' -print -o -type d -name '.*' -prune)
  else
    spec='C:\*.*' fd_match=(.)
    find_match=(-print -type d -name '.*' -prune)
  fi
  command_line() {  # name words...
    local name=$1 file=/dev/null
    shift
    n=$((n + 1))
    [ "$kind" = file ] && file=$BENCH_DIR/out/run-$n.txt
    (IFS=$T && say "$name$T$file$T$*")
  }
  for k in "${core_counts[@]}"; do
    command_line "dirscan $k" "DIRSCAN_DRIVE_C=$tree" taskset -c "$(cpu_list "$k")" "$DIRSCAN" "$spec"
  done
  local set options
  for set in "${option_sets[@]}"; do
    read -r -a options <<<"$set"
    for k in "${core_counts[@]}"; do
      command_line "dirscan $k ${options[*]}" "DIRSCAN_DRIVE_C=$tree" taskset -c "$(cpu_list "$k")" \
        "$DIRSCAN" "${options[@]}" "$spec"
    done
  done
  command_line bare taskset -c "$(cpu_list 1)" "$BARE_WALK" "${bare_match[@]}" "$tree"
  for k in "${core_counts[@]}"; do
    [ "$k" -gt 1 ] || continue
    command_line "bare $k threads" taskset -c "$(cpu_list "$k")" "$BARE_WALK" --threads "$k" \
      "${bare_match[@]}" "$tree"
  done
  # Every command starts through taskset, so that its start costs all of them alike.
  all=$(cpu_list "$cores")
  if command -v bfs >/dev/null; then command_line bfs taskset -c "$all" bfs "$tree" "${find_match[@]}"; fi
  if [[ " $peers " == *" find "* ]]; then command_line find taskset -c "$all" find "$tree" "${find_match[@]}"; fi
  if [[ " $peers " == *" fd "* ]] && [ -n "$fd_bin" ]; then
    command_line "fd -j$cores" taskset -c "$all" "$fd_bin" -u "-j$cores" -E '.*/' "${fd_match[@]}" "$tree"
  fi
}

time_case() {  # word pattern kind rounds warmup
  local file=$BENCH_DIR/commands.tsv where=/dev/null
  write_commands "$(tree_path "$1")" "$2" "$3" >"$file"
  [ "$3" = file ] && where=file
  "$PAIRED_RUNS" --runs "$4" --warmup "$5" --baseline bare --versus bfs --rounds "$rounds_file" \
    --scenario "$(tree_label "$1"); $2; >$where; load $(cut -d' ' -f1-3 /proc/loadavg)" "$file"
}

say "dirscan bench: $cores cores (dirscan on ${core_counts[*]}), $(uname -sr), seed $seed," \
  "$runs paired rounds; $(uptime)"
for word in $trees; do
  make_tree "$word"
  check_listing "$word"
done
for word in $trees; do
  if [ "$word" = empty ]; then
    time_case empty '*.*' null "$start_runs" "$warmup"
    continue
  fi
  for pattern in '*.TXT' '*.*'; do
    for kind in null file; do
      time_case "$word" "$pattern" "$kind" "$runs" "$warmup"
    done
  done
done
rm -f "$BENCH_DIR"/out/run-*.txt
say ""
say "bench: done; $(uptime)"

# ---- the matrix: every case at every core count, the targets as they stand (reported, never
# asserted), and the chart ----
say ""
python3 "$here/matrix.py" --svg "$BENCH_DIR/matrix.svg" --cores "$cores" "$rounds_file" |
  tee "$BENCH_DIR/matrix.md"
say ""
say "bench: the matrix is in $BENCH_DIR/matrix.md, its chart in $BENCH_DIR/matrix.svg"
