"""Seeds for the fuzz targets that read a raw deflate stream after a few bytes of their own:
sheet-like XML at several levels and strategies, with a sync flush inside.

    deflate_seeds.py FOLDER HEAD...   (each HEAD: the hex bytes put before one copy of every stream)
"""
import random
import sys
import zlib

folder, heads = sys.argv[1], [bytes.fromhex(h) for h in sys.argv[2:]]
rng = random.Random(1)
xml = "".join('<row r="%d"><c r="A%d"><v>%d</v></c></row>' % (i, i, rng.randrange(10**6)) for i in range(600)).encode()
n = 0
for level in (0, 1, 6, 9):
    for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        data = c.compress(xml[:5000]) + c.flush(zlib.Z_SYNC_FLUSH) + c.compress(xml[5000:9000]) + c.flush()
        for head in heads:
            with open("%s/seed%02d" % (folder, n), "wb") as f:
                f.write(head + data)
            n += 1
