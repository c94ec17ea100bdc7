#!/usr/bin/env bash
# Regenerates release/TKM-1/HEX/APPLICATION byte for byte.
#
# The TKM-1 application image of this release is a stand-in with the exact shape of the real
# one: 6,249 records (three extended linear address records for 0x0800, 0x0801 and 0x0802,
# 6,244 data records from 0x0800E000 to 0x0802FFFF with a few gaps, the last data record
# holding four bytes at 0x0802FFFC, one start linear address record and the end-of-file
# record), CR LF line ends. Its content is a deterministic pseudo-random stream (AES-128-CTR
# of zeros under a fixed key), laid out and encoded by srec_cat.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$top/release/TKM-1/HEX/APPLICATION}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl enc -aes-128-ctr -nosalt \
  -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 \
  </dev/zero 2>/dev/null | head -c $((0x08030000 - 0x0800E000)) >"$work/content.bin" || true  # openssl ends on SIGPIPE

srec_cat "$work/content.bin" -binary -offset 0x0800E000 \
  -exclude 0x08012345 0x08014000 \
  -exclude 0x0801A000 0x0801C808 \
  -exclude 0x08024000 0x08029514 \
  -exclude 0x0802FFF0 0x0802FFFC \
  -execution-start-address=0x0800E1C1 \
  -o - -intel -address-length=4 -output_block_size=16 |
  sed 's/$/\r/' >"$work/APPLICATION"

records=$(grep -c '^:' "$work/APPLICATION")
if [ "$records" -ne 6249 ]; then
  echo "gen-release-hex: expected 6249 records, srec_cat produced $records" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
mv "$work/APPLICATION" "$out"
echo "wrote $out ($records records)"
