#!/usr/bin/env bash
# Makes the seed images of the fat_image fuzz target with mkfs.fat and mtools: FAT12, FAT16 and
# FAT32 file systems holding a little of every kind of entry, bare and inside a partition table
# with a logical partition. Each is cut behind its last byte in use (the target grows a short
# image with zeros), and the FAT32 one carries the rest of its 256 KiB FAT as a "ZGAP" run of
# zeros, so that every seed is a few KiB. Dates differ from run to run, as mtools stamps now.
#   fuzz/make_seeds.sh            rewrites fuzz/corpus/fat_image/
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/fat_image
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
mkdir -p "$out"
: >"$work/empty"
printf 'hello\r\n' >"$work/hello"

le32() {
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255))
}
# For FILE: where its longest run of zero sectors in front of its last used sector starts, how
# long it is, and where its used part ends, in bytes.
zero_run() {
  od -Ad -v -tx1 -w512 "$1" | awk '
    { at = $1 + 0; sub(/^[0-9]+/, "")
      if ($0 ~ /[1-9a-f]/) {
        if (run > best) { best = run; best_at = run_at }
        run = 0; end = at + 512
      } else {
        if (run == 0) run_at = at
        run += 512
      } }
    END { print best_at + 0, best + 0, end + 0 }'
}
# IMAGE as seed NAME: its used part, with its longest run of zeros left out as a ZGAP run when
# that saves more than a few sectors.
seed() {
  local at len end
  read -r at len end <<<"$(zero_run "$1")"
  if [ "$len" -lt 4096 ]; then
    dd if="$1" bs=512 count=$((end / 512)) status=none >"$out/$2"
    return
  fi
  {
    printf 'ZGAP'
    printf "$(le32 "$at")$(le32 "$len")"
    dd if="$1" bs=512 count=$((at / 512)) status=none
    dd if="$1" bs=512 skip=$(((at + len) / 512)) count=$(((end - at - len) / 512)) status=none
  } >"$out/$2"
}
put() { mcopy -i "$1" "$2" "::/$3"; }

# A little of everything: subdirectories two deep, long names, a directory of more than one
# cluster, hidden, system and read-only entries, a deleted slot and a volume label.
fill() {
  local img=$1
  mmd -i "$img" ::/TOOLS ::/TOOLS/OLD "::/My Documents" ::/HIDDIR ::/MANY
  put "$img" "$work/empty" README.TXT
  put "$img" "$work/empty" COMMAND.COM
  put "$img" "$work/empty" "Long File Name.txt"
  put "$img" "$work/hello" FILE.DAT
  put "$img" "$work/empty" TOOLS/EDIT.COM
  put "$img" "$work/empty" TOOLS/OLD/EDIT.COM
  put "$img" "$work/empty" "My Documents/letter.doc"
  put "$img" "$work/empty" HIDDIR/IN.TXT
  for i in $(seq -w 1 20); do put "$img" "$work/empty" "MANY/F$i.TXT"; done
  put "$img" "$work/empty" GONE.TXT
  mdel -i "$img" ::/GONE.TXT
  mattrib -i "$img" +h ::/HIDDIR
  mattrib -i "$img" +s ::/COMMAND.COM
  mattrib -i "$img" +r ::/README.TXT
  mlabel -i "$img" ::SEEDDISK
}

# FAT12 on 64 KiB, one FAT, one sector per cluster.
mkfs.fat -C -F 12 -f 1 -r 16 -s 1 -a --invariant "$work/fat12.img" 64 >/dev/null
fill "$work/fat12.img"
seed "$work/fat12.img" fat12.img

# FAT16 needs 4085 clusters: 2100 KiB of which the first few are used.
mkfs.fat -C -F 16 -f 1 -r 16 -s 1 -a --invariant "$work/fat16.img" 2100 >/dev/null
fill "$work/fat16.img"
seed "$work/fat16.img" fat16.img

# FAT32 needs 65525 clusters, so its FAT alone is 256 KiB: all zeros but the first sector.
mkfs.fat -C -F 32 -f 1 -s 1 -R 2 -b 0 -a --invariant "$work/fat32.img" 34000 >/dev/null
fill "$work/fat32.img"
seed "$work/fat32.img" fat32.zgap

# A hard disk: an MBR with a FAT12 partition at sector 1 and an extended partition whose one
# logical partition is FAT12 too.
disk=$work/disk.img
head -c $((258 * 512)) /dev/zero >"$disk"
# Writes a partition sector at SECTOR with slots given as "type first count" triples.
partition_sector() {
  local sector=$1 bytes='' slot
  shift
  for slot in "$@"; do
    read -r type first count <<<"$slot"
    bytes+="\\x00\\x00\\x00\\x00$(printf '\\x%02x' "$type")\\x00\\x00\\x00$(le32 "$first")$(le32 "$count")"
  done
  printf "$bytes" | dd of="$disk" bs=1 seek=$((sector * 512 + 446)) conv=notrunc status=none
  printf '\x55\xaa' | dd of="$disk" bs=1 seek=$((sector * 512 + 510)) conv=notrunc status=none
}
partition_sector 0 "1 1 128" "5 129 129"
partition_sector 129 "1 1 128"
# Each file system is made on its own and copied into place, at the size its slot gives.
for at in 1 130; do
  mkfs.fat -C -F 12 -f 1 -r 16 -s 1 -a --invariant "$work/part$at.img" 64 >/dev/null
done
mmd -i "$work/part1.img" ::/SUB
put "$work/part1.img" "$work/empty" SUB/ONE.TXT
put "$work/part1.img" "$work/empty" "Primary Long Name.txt"
mmd -i "$work/part130.img" ::/LOGICAL
put "$work/part130.img" "$work/empty" LOGICAL/TWO.TXT
for at in 1 130; do
  dd if="$work/part$at.img" of="$disk" bs=512 seek="$at" conv=notrunc status=none
done
seed "$disk" mbr_logical.zgap

ls -l "$out" >&2
