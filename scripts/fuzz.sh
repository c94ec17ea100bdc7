#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, in build-fuzz) and runs each for the given seconds
# (default 60), two at a time. Seeds come from real inputs: the release's resources, encoded
# transport frames and the JSON lines under fuzz/corpus/. Crashes, hangs and sanitizer reports
# are kept in build-fuzz/artifacts/<name>/; the script exits 1 when there is any.
#   bash scripts/fuzz.sh [seconds]
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
release="$root/release/TKM-1"
fuzzers=(local_message manager_message bootloader_session check_identity simulated_unit
         properties hex_image text_conversion transport_frame intel_hex_check json_event
         dnssd_results dns_reply srv_rdata conmon_txt tls_frames dapi_bodies history_entry device_record
         domain_message domain_list)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DREFLASHER_FUZZ=ON -DREFLASHER_BUILD_GUI=OFF \
  -DREFLASHER_BUILD_TESTS=OFF -DREFLASHER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 --target "${fuzzers[@]/#/fuzz_}"

# Working corpora live in the build folder and grow from run to run.
corpus="$build/corpus"
for name in "${fuzzers[@]}"; do mkdir -p "$corpus/$name" "$build/artifacts/$name"; done
if [ -d "$root/fuzz/corpus" ]; then
  for dir in "$root"/fuzz/corpus/*/; do cp -n "$dir"* "$corpus/$(basename "$dir")/" 2>/dev/null || true; done
fi
cp "$release/PROPERTIES/UNIT" "$corpus/properties/unit"
cp "$release/PROPERTIES/UPDATER" "$corpus/properties/updater"
# The image's head, a data record from its middle and its tail keep the seeds small.
{ head -n 8 "$release/HEX/APPLICATION"; tail -n 3 "$release/HEX/APPLICATION"; } > "$corpus/hex_image/image"
cp "$corpus/hex_image/image" "$corpus/intel_hex_check/image"
# The conversion's first byte picks the locale (bit 7) and the capacity.
{ printf '\x7f'; cat "$release/NOTES/BUILD_NOTES"; } > "$corpus/text_conversion/notes_c"
{ printf '\xa0'; head -c 200 "$release/PROPERTIES/UPDATER"; printf 'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5'; } > "$corpus/text_conversion/utf8"
python3 - "$corpus/transport_frame" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
for frame_id, payload in [(1, bytes([0x09])), (7, bytes(range(40))), (0x10000, b"")]:
    head = struct.pack(">II", frame_id, len(payload)) + payload
    open(f"{out}/frame_{frame_id}", "wb").write(head + struct.pack(">I", zlib.crc32(head)))
PY

run() {
  local name="$1"
  "$build/fuzz/fuzz_$name" "$corpus/$name" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$build/artifacts/$name/" -print_final_stats=1 >"$build/fuzz_$name.log" 2>&1
}

failed=0
pending=("${fuzzers[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  batch=("${pending[@]:0:2}")
  pending=("${pending[@]:2}")
  pids=()
  for name in "${batch[@]}"; do run "$name" & pids+=($!); done
  for i in "${!batch[@]}"; do
    name="${batch[$i]}"
    if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
    runs=$(grep -m1 '^stat::number_of_executed_units' "$build/fuzz_$name.log" | awk '{print $2}')
    secs=$(grep -m1 '^stat::average_exec_per_sec' "$build/fuzz_$name.log" | awk '{print $2}')
    echo "fuzz_$name: $status, ${runs:-?} runs, ${secs:-?} per second (log: build-fuzz/fuzz_$name.log)"
    if [ "$status" = FAILED ]; then
      grep -m3 -E 'ERROR|runtime error|deadly signal|timeout' "$build/fuzz_$name.log" | sed 's/^/  /' || true
      ls "$build/artifacts/$name" | sed 's/^/  artifact: /'
    fi
  done
done
exit "$failed"
