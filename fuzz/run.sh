#!/usr/bin/env bash
# Builds the resuming deflate decoder's libFuzzer target with clang and runs it.
#   fuzz/run.sh [seconds] [more libFuzzer options]     (FUZZ_JOBS=n runs n processes)
# Not part of ctest: run by hand. Corpus and crashes stay in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
command -v clang++ >/dev/null || { echo "fuzz/run.sh needs clang with libFuzzer: apt-get install clang" >&2; exit 1; }
out=build-fuzz
mkdir -p "$out/corpus" "$out/seeds" "$out/crashes"
clang++ -std=c++20 -O2 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
  fuzz/resume_inflate_fuzz.cpp ziplib/resume_inflate.cpp ziplib/package_reader.cpp port/*.cpp port/posix/*.cpp -lz -o "$out/resume_inflate_fuzz"
# Seeds: raw deflate streams of XML at several levels and strategies, four option bytes first.
/usr/bin/python3 - "$out/seeds" <<'PY'
import random, sys, zlib
folder = sys.argv[1]
rng = random.Random(1)
xml = "".join('<row r="%d"><c r="A%d"><v>%d</v></c></row>' % (i, i, rng.randrange(10**6)) for i in range(600)).encode()
n = 0
for level in (0, 1, 6, 9):
    for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        data = c.compress(xml[:5000]) + c.flush(zlib.Z_SYNC_FLUSH) + c.compress(xml[5000:9000]) + c.flush()
        for flags in (0, 8 | 4):
            with open("%s/seed%02d" % (folder, n), "wb") as f:
                f.write(bytes([flags, 0x10, 0x0f, 0]) + data)
            n += 1
PY
# With several jobs libFuzzer writes one log per job into the current folder: keep them in build-fuzz/.
cd "$out"
exec ./resume_inflate_fuzz -jobs="${FUZZ_JOBS:-1}" -workers="${FUZZ_JOBS:-1}" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=20 \
  -max_len=65536 -artifact_prefix=crashes/ "$@" corpus seeds
