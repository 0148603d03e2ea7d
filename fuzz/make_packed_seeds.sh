#!/usr/bin/env bash
# Makes the seeds of the packed_image fuzz target: a small FAT floppy and a CD image, each
# compressed and held in archives the ways collections hold them (a zip of gzipped and xz'd
# images beside a text file, an archive inside an archive, a tar.gz, a 7z), all small enough
# that a mutation reaches every member.
#   fuzz/make_packed_seeds.sh         rewrites fuzz/corpus/packed_image/
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/packed_image
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
export TZ=UTC MTOOLS_SKIP_CHECK=1
mkfs.fat -C -F 12 -n SEED f.img 160 >/dev/null
echo x >A.TXT
mcopy -i f.img A.TXT ::/A.TXT
mkdir t && echo y >t/B.TXT
genisoimage -quiet -V SEED -o c.iso t
echo notes >notes.txt
gzip -9 -k f.img notes.txt
xz -9 -k f.img
zstd -q -19 c.iso -o c.iso.zst
bsdtar --format zip -cf inner.zip f.img
bsdtar -czf inner.tgz f.img
bsdtar --format zip -cf "$out/zip-of-packed" notes.txt.gz f.img.gz f.img.xz inner.zip inner.tgz
bsdtar --format zip -cf "$out/zip-of-cd" c.iso.zst
bsdtar -cf "$out/tar-of-gz" f.img.gz
bsdtar --format 7zip -cf "$out/7z-of-xz" f.img.xz
cp f.img.gz "$out/gz"
cp inner.tgz "$out/tgz"
ls -l "$out"
