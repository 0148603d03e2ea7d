#!/usr/bin/env bash
# The FAT image benchmark: builds a FAT32 image of about 100,000 files in nested directories
# (once, then cached), checks that dirscan lists exactly the entries mtools lists, in the same
# order, then times dirscan's walk of the whole image beside mtools' recursive listing in paired
# rounds and prints the ratio. It reports speed; it never fails on a time.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/fat_speed.sh [--small] [--no-build]

  (default)   an image of 100,000 files, 10 paired rounds after 2 warm-up rounds
  --small     an image of 10,000 files, 3 rounds: checks that the kit works
  --no-build  use the binaries as they are (DIRSCAN, PAIRED_RUNS, or those in BUILD_DIR)

Environment: BENCH_DIR (images and outputs, default /tmp/dirscan-bench), BUILD_DIR (default
build-bench in the repository), FAT_FILES (files in the image), BENCH_RUNS, BENCH_WARMUP,
BENCH_OPTIONS (dirscan's options to time beside its default run, sets separated by commas:
"--lfn,--null").
EOF
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
small=0 build=1
for arg in "$@"; do
  case $arg in
    --small) small=1 ;;
    --no-build) build=0 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
if [ $small -eq 1 ]; then
  files=${FAT_FILES:-10000} runs=${BENCH_RUNS:-3} warmup=${BENCH_WARMUP:-1}
else
  files=${FAT_FILES:-100000} runs=${BENCH_RUNS:-10} warmup=${BENCH_WARMUP:-2}
fi
BENCH_DIR=${BENCH_DIR:-/tmp/dirscan-bench}
BUILD_DIR=${BUILD_DIR:-$repo/build-bench}
say() { printf '%s\n' "$*"; }
die() { printf 'fat_speed: %s\n' "$*" >&2; exit 1; }
for tool in mkfs.fat mcopy mdir python3; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup --test installs it)"
done

# ---- build ----
if [ $build -eq 1 ]; then
  log=$(mktemp)
  { [ -f "$BUILD_DIR/build.ninja" ] ||
      cmake -S "$repo" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release; } >"$log" 2>&1 &&
    cmake --build "$BUILD_DIR" --target dirscan paired_runs >"$log" 2>&1 ||
    { cat "$log" >&2; rm -f "$log"; die "the build failed"; }
  rm -f "$log"
fi
DIRSCAN=${DIRSCAN:-$BUILD_DIR/dirscan}
PAIRED_RUNS=${PAIRED_RUNS:-$BUILD_DIR/bench/paired_runs}
for tool in "$DIRSCAN" "$PAIRED_RUNS"; do
  [ -x "$tool" ] || die "$tool: not built"
done
mkdir -p "$BENCH_DIR/out"
cd "$BENCH_DIR"

# ---- the image: made once per size and per version of the maker below ----
# Ten top directories of ten subdirectories of ten leaves; the files go into the leaves and, a
# few, into the directories above them. One file in ten has content, one in twenty a long name
# (a long-name slot beside its 8.3 alias). The host tree is copied in with one mcopy -s.
make_tree() {  # folder files
  python3 - "$1" "$2" <<'EOF'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
leaves = [os.path.join(root, 'DIR%02d' % a, 'SUB%02d' % b, 'LEAF%02d' % c)
          for a in range(10) for b in range(10) for c in range(10)]
middles = sorted({os.path.dirname(l) for l in leaves} | {os.path.dirname(os.path.dirname(l)) for l in leaves})
for leaf in leaves:
    os.makedirs(leaf)
places = leaves * 9 + middles  # the leaves hold most files
for n in range(total):
    folder = places[n % len(places)]
    if n % 20 == 7:
        name = 'Report %05d of the year.txt' % n
    elif n % 10 == 3:
        name = 'DATA%04d.BIN' % (n % 10000)
    else:
        name = 'F%07d.TXT' % n
    with open(os.path.join(folder, name), 'wb') as f:
        if n % 10 == 0:
            f.write(b'x' * (n % 4000 + 1))
EOF
}
maker=$(sed -n '/^make_tree()/,/^}/p' "$here/fat_speed.sh" | sha256sum | cut -c1-12)
image=$BENCH_DIR/fat32-$files-$maker.img
if [ ! -f "$image" ]; then
  rm -rf "$image.tree" "$image.partial"
  say "fat_speed: making a FAT32 image of $files files in $image"
  start=$(date +%s.%N)
  make_tree "$image.tree" "$files"
  mkfs.fat -F 32 -s 8 -C "$image.partial" 1048576 >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$image.partial" "$image.tree"/* :: </dev/null
  rm -rf "$image.tree"
  mv "$image.partial" "$image"
  say "fat_speed: made in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
fi

# ---- the check: dirscan walks exactly what mtools lists, entry for entry and in its order ----
# mdir -/ lists a directory, then the directories below it, as the walk goes; its short-name
# columns are the 8.3 names (it shows other systems' lower-case flags, which DOS ignores).
mdir_lines() {
  awk '
    /^Directory for ::\// { dir = substr($0, 18); sub(/ +$/, "", dir); gsub(/\//, "\\", dir); next }
    length($0) >= 13 && substr($0, 9, 1) == " " && substr($0, 13, 1) == " " {
      n = split(substr($0, 13), f, " ")
      if (n < 3 || (f[1] != "<DIR>" && f[1] !~ /^[0-9]+$/)) next
      if (f[2] !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ || f[3] !~ /^[0-9]?[0-9]:[0-9][0-9]$/) next
      base = substr($0, 1, 8); ext = substr($0, 10, 3)
      sub(/ +$/, "", base); sub(/ +$/, "", ext)
      name = toupper(base) (ext == "" ? "" : "." toupper(ext))
      printf "A:\\%s%s%s\r\n", dir, (dir == "" ? "" : "\\"), name
    }'
}
listing=$BENCH_DIR/out/fat-dirscan.txt witness=$BENCH_DIR/out/fat-mdir.txt
DIRSCAN_DRIVE_A=$image "$DIRSCAN" 'A:*.*' >"$listing" 2>"$listing.err" ||
  die "dirscan exited $?: $(head -c 300 "$listing.err")"
[ -s "$listing.err" ] && die "dirscan wrote to standard error: $(head -c 300 "$listing.err")"
LC_ALL=C mdir -/ -a -i "$image" :: </dev/null | LC_ALL=C mdir_lines >"$witness"
cmp -s "$listing" "$witness" ||
  die "dirscan's listing ($listing) differs from mtools' ($witness)"
say "listing: $(wc -l <"$listing") lines, the same entries in the same order as mdir -/ -a"
# Each option set walks the same entries: as many paths (NUL-ended with --null) as the default.
option_sets=()
if [ -n "${BENCH_OPTIONS:-}" ]; then IFS=, read -r -a option_sets <<<"$BENCH_OPTIONS"; fi
for one in "${option_sets[@]}"; do
  read -r -a options <<<"$one"
  DIRSCAN_DRIVE_A=$image "$DIRSCAN" "${options[@]}" 'A:*.*' >"$listing.options" 2>"$listing.err" ||
    die "dirscan $one exited $?: $(head -c 300 "$listing.err")"
  if [[ " $one " == *" --null "* || " $one " == *" -0 "* ]]; then
    count=$(tr -cd '\0' <"$listing.options" | wc -c)
  else
    count=$(wc -l <"$listing.options")
  fi
  [ "$count" -eq "$(wc -l <"$listing")" ] || die "dirscan $one listed $count paths, $(wc -l <"$listing") without it"
  say "listing with $one: $count paths"
done
rm -f "$listing.options"

# ---- timing: paired rounds, each running both once ----
T=$'\t'
commands=$BENCH_DIR/fat-commands.tsv
results=$BENCH_DIR/fat-results.tsv
: >"$results"
for where in null file; do
  if [ $where = null ]; then d_out=/dev/null m_out=/dev/null
  else d_out=$BENCH_DIR/out/fat-dirscan-run.txt m_out=$BENCH_DIR/out/fat-mdir-run.txt; fi
  {
    say "dirscan${T}$d_out${T}DIRSCAN_DRIVE_A=$image${T}$DIRSCAN${T}A:*.*"
    for one in "${option_sets[@]}"; do
      read -r -a options <<<"$one"
      words=$(IFS=$T && say "${options[*]}")
      say "dirscan ${options[*]}${T}$d_out${T}DIRSCAN_DRIVE_A=$image${T}$DIRSCAN${T}$words${T}A:*.*"
    done
    say "mdir -/ -a${T}$m_out${T}LC_ALL=C${T}mdir${T}-/${T}-a${T}-i${T}$image${T}::"
  } >"$commands"
  "$PAIRED_RUNS" --runs "$runs" --warmup "$warmup" --baseline dirscan --results "$results" \
    --scenario "FAT32 image, $files files, whole walk >$where" "$commands"
done
rm -f "$BENCH_DIR"/out/fat-dirscan-run.txt "$BENCH_DIR"/out/fat-mdir-run.txt

say ""
say "mdir -/ -a over dirscan, median of the paired ratios (at least 20 is the aim):"
awk -F'\t' '$2 == "mdir -/ -a" { printf "  %-50s %sx\n", $1, $4 }' "$results"
