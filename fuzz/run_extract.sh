#!/usr/bin/env bash
# The tolerant extraction and the packing under libFuzzer.
#   fuzz/run_extract.sh [seconds] [more libFuzzer options]
source "$(dirname "$0")/common.sh"
seconds="${1:-600}"
shift || true
mkdir -p "$out/extract-seeds"
# The library as Linux builds it: with the fast decoder of whole entries, not its stand-in.
fuzz_build extract_fuzz fuzz/extract_fuzz.cpp $(container_sources) \
  $(pkg-config --cflags --libs libzip libdeflate libisal) -lz -lpthread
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
fuzz_run extract_fuzz "$seconds" -rss_limit_mb=1024 -timeout=20 -max_len=65536 "$@" extract-seeds
