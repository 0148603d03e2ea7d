#!/usr/bin/env bash
# The collection benchmark. Two scenarios, each made once and cached:
#  - 1,000 zipped 1.44 MB floppy images of a few dozen files each, searched for *.EXE with
#    --images on every core and on one, beside decompressing the same archives alone one after
#    another (bsdtar -xOf ARCHIVE > /dev/null for each);
#  - CD images of 100,000 files (Rock Ridge, plain ISO 9660 and Joliet, from one tree), each
#    walked whole by dirscan beside isoinfo -R -l listing the Rock Ridge one, and beside the
#    FAT32 walk of the same number of files, on every core and on one.
# It checks that the runs find what the images hold, then times them in paired rounds and
# prints the ratios. It reports speed; it never fails on a time.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/collection.sh [--small] [--no-build]

  (default)   1,000 zipped floppies and a CD image of 100,000 files, 5 paired rounds
  --small     100 floppies and 10,000 files, 2 rounds: checks that the kit works
  --no-build  use the binaries as they are (DIRSCAN, PAIRED_RUNS, or those in BUILD_DIR)

Environment: BENCH_DIR (images and outputs, default /tmp/dirscan-bench), BUILD_DIR (default
build-bench in the repository), FLOPPIES, CD_FILES, BENCH_RUNS, BENCH_WARMUP.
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
  floppies=${FLOPPIES:-100} cd_files=${CD_FILES:-10000} runs=${BENCH_RUNS:-2} warmup=${BENCH_WARMUP:-1}
else
  floppies=${FLOPPIES:-1000} cd_files=${CD_FILES:-100000} runs=${BENCH_RUNS:-5} warmup=${BENCH_WARMUP:-1}
fi
BENCH_DIR=${BENCH_DIR:-/tmp/dirscan-bench}
BUILD_DIR=${BUILD_DIR:-$repo/build-bench}
say() { printf '%s\n' "$*"; }
die() { printf 'collection: %s\n' "$*" >&2; exit 1; }
for tool in mkfs.fat mcopy bsdtar genisoimage isoinfo taskset python3; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup --test installs it)"
done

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
maker=$(sed -n '/^# ---- makers/,/^# ---- end of makers/p' "$here/collection.sh" | sha256sum | cut -c1-12)

# ---- makers ----
# Floppies: 20 different ones (each a few dozen files in a few directories, one in three an
# .EXE, contents of a few KiB), each zipped under 50 names, so that the collection costs what
# 1,000 different ones would without 1,000 mtools runs.
make_floppies() {  # folder count
  local dir=$1 count=$2 work
  work=$(mktemp -d)
  mkdir -p "$dir"
  for k in $(seq 0 19); do
    local tree=$work/t$k
    mkdir -p "$tree/GAME" "$tree/DOCS" "$tree/DATA"
    for n in $(seq 1 36); do
      case $((n % 3)) in 0) ext=EXE ;; 1) ext=TXT ;; 2) ext=DAT ;; esac
      case $((n % 4)) in 0) sub="" ;; 1) sub=GAME/ ;; 2) sub=DOCS/ ;; 3) sub=DATA/ ;; esac
      head -c $(((n * 997 + k * 131) % 8000 + 1)) /dev/urandom >"$tree/${sub}F${k}N$n.$ext"
    done
    mkfs.fat -C "$work/f$k.img" 1440 >/dev/null
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$work/f$k.img" "$tree"/* :: </dev/null
  done
  for i in $(seq -w 1 "$count"); do
    local k=$((10#$i % 20))
    cp "$work/f$k.img" "$work/DISK$i.IMG"
    (cd "$work" && bsdtar --format zip -cf "$dir/disk$i.zip" "DISK$i.IMG")
    rm "$work/DISK$i.IMG"
  done
  rm -rf "$work"
}
# The CD: 100 directories of 10 subdirectories, the files spread over them, 8.3 names;
# genisoimage's options (-R, -J or none) say which extensions it has.
make_cd() {  # image files options...
  local tree
  tree=$(mktemp -d)
  python3 - "$tree" "$2" <<'EOF'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
dirs = [os.path.join(root, 'D%03d' % a, 'S%02d' % b) for a in range(100) for b in range(10)]
for d in dirs:
    os.makedirs(d)
for n in range(total):
    ext = 'EXE' if n % 7 == 0 else 'TXT'
    open(os.path.join(dirs[n % len(dirs)], 'F%06d.%s' % (n, ext)), 'wb').close()
EOF
  genisoimage -quiet "${@:3}" -V BENCH -o "$1" "$tree"
  rm -rf "$tree"
}
# ---- end of makers ----

zips=$BENCH_DIR/floppies-$floppies-$maker
if [ ! -d "$zips" ]; then
  say "collection: making $floppies zipped floppies in $zips"
  rm -rf "$zips.partial"
  make_floppies "$zips.partial" "$floppies"
  mv "$zips.partial" "$zips"
fi
cd_image=$BENCH_DIR/cd-$cd_files-$maker.iso
cd_plain=$BENCH_DIR/cd-plain-$cd_files-$maker.iso
cd_joliet=$BENCH_DIR/cd-joliet-$cd_files-$maker.iso
cd_once() {  # image options...
  [ -f "$1" ] && return
  say "collection: making a CD image of $cd_files files in $1"
  make_cd "$1.partial" "$cd_files" "${@:2}"
  mv "$1.partial" "$1"
}
cd_once "$cd_image" -R
cd_once "$cd_plain"
cd_once "$cd_joliet" -J

# ---- checks: the collection finds every .EXE of every floppy, once, in order ----
found=$BENCH_DIR/out/collection.txt
"$DIRSCAN" --images '*.EXE' "$zips" >"$found" 2>"$found.err" || die "dirscan --images exited $?: $(head -c 300 "$found.err")"
[ -s "$found.err" ] && die "dirscan --images wrote to standard error: $(head -c 300 "$found.err")"
[ "$(wc -l <"$found")" -eq $((floppies * 12)) ] || die "expected $((floppies * 12)) lines, found $(wc -l <"$found")"
LC_ALL=C sort -c -s -t: -k1,1 "$found" 2>/dev/null || die "the lines are not in byte order of their archives"
cd_list=$BENCH_DIR/out/cd.txt
DIRSCAN_DRIVE_D=$cd_image "$DIRSCAN" 'D:*.*' >"$cd_list" 2>&1 || die "dirscan on the CD exited $?"
files_seen=$(grep -c '\.TXT\|\.EXE' "$cd_list" || true)
[ "$files_seen" -eq "$cd_files" ] || die "the CD walk saw $files_seen files of $cd_files"
# The extensions change no DOS name: the three images list the same lines.
for other in "$cd_plain" "$cd_joliet"; do
  DIRSCAN_DRIVE_D=$other "$DIRSCAN" 'D:*.*' 2>&1 | cmp -s - "$cd_list" ||
    die "$other does not list what $cd_image lists"
done
say "checks: $(wc -l <"$found") lines from $floppies archives in order; each CD walk lists $(wc -l <"$cd_list") entries"

# ---- timing ----
T=$'\t'
commands=$BENCH_DIR/collection-commands.tsv
results=$BENCH_DIR/collection-results.tsv
: >"$results"
{
  say "bsdtar -xOf each${T}/dev/null${T}/bin/sh${T}-c${T}for f in \"\$0\"/*.zip; do bsdtar -xOf \"\$f\" >/dev/null || exit 1; done${T}$zips"
  say "bsdtar -xOf each, one core${T}/dev/null${T}taskset${T}-c${T}0${T}/bin/sh${T}-c${T}for f in \"\$0\"/*.zip; do bsdtar -xOf \"\$f\" >/dev/null || exit 1; done${T}$zips"
  say "dirscan --images, every core${T}/dev/null${T}$DIRSCAN${T}--images${T}*.EXE${T}$zips"
  say "dirscan --images, one core${T}/dev/null${T}taskset${T}-c${T}0${T}$DIRSCAN${T}--images${T}*.EXE${T}$zips"
} >"$commands"
# The loop alone may run on any core the machine has free; on one core both run on core 0.
"$PAIRED_RUNS" --runs "$runs" --warmup "$warmup" --baseline "bsdtar -xOf each" \
  --versus "bsdtar -xOf each, one core" --results "$results" \
  --scenario "$floppies zipped floppies, *.EXE" "$commands"

# The FAT32 image of as many files that bench/fat_speed.sh makes, where it made one: the
# baseline of the CD walks then (each one's ratio is its time beside it), else the Rock Ridge
# walk is. The same again with everything held to core 0.
fat_image=${FAT_IMAGE-$(ls "$BENCH_DIR"/fat32-"$cd_files"-*.img /tmp/dirscan-bench/fat32-"$cd_files"-*.img 2>/dev/null | head -n 1 || true)}
if [ -n "$fat_image" ]; then
  fat_list=$BENCH_DIR/out/fat.txt
  DIRSCAN_DRIVE_D=$fat_image "$DIRSCAN" 'D:*.*' >"$fat_list" 2>&1 || die "dirscan on $fat_image exited $?"
  say "the FAT32 walk lists $(wc -l <"$fat_list") entries"
fi
for cores in every one; do
  pin=""
  [ $cores = one ] && pin="taskset${T}-c${T}0${T}"
  {
    say "dirscan, Rock Ridge${T}/dev/null${T}DIRSCAN_DRIVE_D=$cd_image${T}$pin$DIRSCAN${T}D:*.*"
    say "dirscan, plain ISO${T}/dev/null${T}DIRSCAN_DRIVE_D=$cd_plain${T}$pin$DIRSCAN${T}D:*.*"
    say "dirscan, Joliet${T}/dev/null${T}DIRSCAN_DRIVE_D=$cd_joliet${T}$pin$DIRSCAN${T}D:*.*"
    say "isoinfo -R -l${T}/dev/null${T}$pin""isoinfo${T}-R${T}-l${T}-i${T}$cd_image"
    [ -n "$fat_image" ] && say "dirscan, FAT32 of as many files${T}/dev/null${T}DIRSCAN_DRIVE_D=$fat_image${T}$pin$DIRSCAN${T}D:*.*"
  } >"$commands"
  baseline="dirscan, Rock Ridge"
  [ -n "$fat_image" ] && baseline="dirscan, FAT32 of as many files"
  "$PAIRED_RUNS" --runs "$runs" --warmup "$warmup" --baseline "$baseline" \
    --versus "dirscan, Rock Ridge" --results "$results" \
    --scenario "CD images, $cd_files files, whole walk, $cores core" "$commands"
done

say ""
say "over the baseline of each scenario (and over the second one), median of the paired ratios:"
awk -F'\t' '{ printf "  %-48s %-32s %sx  %sx\n", $1, $2, $4, $5 }' "$results"
say "aims: every core <= 0.5x and one core <= 1.2x the loop (on one core, the second column);"
say "      isoinfo -R -l >= 5x the Rock Ridge walk (second column); each CD walk <= 1x the FAT32"
say "      walk of as many files (first column, where it is the baseline; per entry, scale it by"
say "      the two walks' entry counts above)"
[ -z "$fat_image" ] && say "(no FAT32 image of $cd_files files in $BENCH_DIR: bench/fat_speed.sh makes it)"
exit 0
