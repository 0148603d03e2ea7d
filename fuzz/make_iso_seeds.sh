#!/usr/bin/env bash
# Makes the seed images of the iso_image fuzz target with genisoimage and xorriso: small trees
# of every kind of record (directories three deep, a hidden file, names that are not 8.3,
# Joliet and Rock Ridge; two trees nine deep whose deepest directories genisoimage moves into
# rr_moved, one name for both, leaving placeholders that link to them), each without the
# 32 KiB system area in front of its descriptors, which the target puts back as zeros.
#   fuzz/make_iso_seeds.sh            rewrites fuzz/corpus/iso_image/
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/iso_image
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/t/SUB/DEEP/L3" "$work/t/EMPTY" "$work/t/lower"
cd "$work/t"
echo x >A.TXT; echo y >NOEXT; echo z >HIDDEN.TXT; echo w >SUB/IN.TXT; echo v >SUB/DEEP/L3/X.COM
echo u >lower/averyverylongname.html; echo t >two.dots.txt
mkdir -p "$work/d/a/b/c/d/e/f/g/h/i" "$work/d/x/b/c/d/e/f/g/h/i"
echo s >"$work/d/a/b/c/d/e/f/g/h/i/deep.txt"; echo r >"$work/d/x/b/c/d/e/f/g/h/other.txt"
cd "$work"
export TZ=UTC
genisoimage -quiet -no-pad -V SEED -hidden HIDDEN.TXT -o plain.iso t
genisoimage -quiet -no-pad -V SEED -J -R -o jr.iso t
genisoimage -quiet -no-pad -V seed -l -allow-lowercase -relaxed-filenames -allow-multidot \
  -o relaxed.iso t 2>/dev/null
genisoimage -quiet -no-pad -V SEED -R -o relocated.iso d

for i in plain jr relaxed relocated; do
  tail -c +32769 "$work/$i.iso" >"$out/$i"
done
ls -l "$out"
