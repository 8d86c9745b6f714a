#!/usr/bin/env bash
# Builds the extraction's libFuzzer target with clang and runs it.
#   fuzz/run_extract.sh [seconds] [more libFuzzer options]
# Not part of ctest: run by hand. Corpus and crashes stay in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
out=build-fuzz
mkdir -p "$out/extract-corpus" "$out/extract-seeds" "$out/crashes"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
  fuzz/extract_fuzz.cpp ziplib/*.cpp port/text.cpp $(pkg-config --cflags --libs libzip) -lz -lpthread -o "$out/extract_fuzz"
# Seeds: small packages as producers write them, with and without data descriptors and stored parts.
/usr/bin/python3 - "$out/extract-seeds" <<'PY'
import io, sys, zipfile
folder = sys.argv[1]
for n, method in enumerate((zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED)):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("xl/worksheets/sheet1.xml", "<worksheet>" + "<row/>" * 50 + "</worksheet>")
        inner = io.BytesIO()
        with zipfile.ZipFile(inner, "w") as i:
            i.writestr("inner.xml", "<i/>")
        z.writestr("xl/embeddings/x.bin", inner.getvalue())
    data = buf.getvalue()
    open("%s/seed%d" % (folder, n), "wb").write(data)
    open("%s/seed%d-nocd" % (folder, n), "wb").write(data[: data.rfind(b"PK\x01\x02")])
PY
cd "$out"
exec ./extract_fuzz -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=20 -max_len=65536 \
  -artifact_prefix=crashes/ "$@" extract-corpus extract-seeds
