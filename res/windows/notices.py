#!/usr/bin/env python3
"""Writes the licence notices of the Windows packages into FOLDER: LICENSE.txt (the program's own
terms) and THIRD-PARTY-NOTICES.txt (every library linked into the binaries statically, with the text
of its licence as its sources or Debian's packaging ship it). Both with Windows line ends.
Usage: notices.py FOLDER DEPS_PREFIX PROGRAM_COPYRIGHT"""
import os
import sys

# (what, where it is used, candidate licence files in order)
COMPONENTS = [
    ("libzip", "ZIP reading and writing", ["{deps}/src/libzip/LICENSE"]),
    ("zlib", "deflate compression", ["/usr/share/doc/libz-mingw-w64/copyright", "/usr/share/doc/zlib1g/copyright"]),
    ("libdeflate", "deflate decompression", ["{deps}/src/libdeflate/COPYING"]),
    ("TinyXML-2", "XML parsing", ["{deps}/src/tinyxml2/LICENSE.txt"]),
    ("libxml2", "XML salvage parsing", ["{deps}/src/libxml2/Copyright", "{deps}/src/libxml2/COPYING"]),
    ("JSON for Modern C++ (nlohmann/json)", "the window's script bridge", ["/usr/share/doc/nlohmann-json3-dev/copyright"]),
    ("mingw-w64 runtime and winpthreads", "C runtime start-up and threads",
     ["/usr/share/doc/mingw-w64-common/copyright"]),
    ("GCC runtime libraries (libstdc++, libgcc) under the GCC Runtime Library Exception", "C++ runtime",
     ["/usr/share/doc/gcc-mingw-w64-base/copyright"]),
]


def main():
    folder, deps, own = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(folder, exist_ok=True)
    with open(own, encoding="utf-8") as f, open(os.path.join(folder, "LICENSE.txt"), "w", encoding="utf-8",
                                                 newline="\r\n") as out:
        out.write(f.read())
    parts = ["Third-party software in this program\n"
             "====================================\n\n"
             "The programs and libraries of this package carry the following libraries, linked\n"
             "statically. Their licences follow.\n"]
    missing = []
    for name, use, candidates in COMPONENTS:
        text = None
        for candidate in candidates:
            path = candidate.format(deps=deps)
            if os.path.isfile(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                break
        if text is None:
            missing.append(name)
            continue
        parts.append(f"\n\n{'-' * 78}\n{name} ({use})\n{'-' * 78}\n\n{text.strip()}\n")
    if missing:
        raise SystemExit("licence text not found for: " + ", ".join(missing))
    with open(os.path.join(folder, "THIRD-PARTY-NOTICES.txt"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
