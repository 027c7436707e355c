#!/usr/bin/env python3
"""Prints the footprint of release builds of libapdesc.

  footprint.py BUILD_DIR...

For each build: the sizes of the library's sections, its dynamic
relocations, and the anonymous (private dirty, copied-on-write) memory a
process has for the library's mappings right after loading and after the
first call into each subsystem (apdesc_footprint on a simulated AP). The
bound is the pages that hold the exported writable tables and the relocated
pointers (.data.rel.ro, .got, .got.plt, .data), plus one.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SECTIONS = [".text", ".rodata", ".data.rel.ro", ".data", ".bss"]
RELOCATED = [".data.rel.ro", ".got", ".got.plt", ".data"]
PAGE = 4096
ARCH = {"release": "x86-64", "release-i386": "i386"}


def library(build):
    libs = [p for p in glob.glob(os.path.join(build, "libapdesc.so.*")) if not os.path.islink(p)]
    return libs[0]


def sections(lib):
    out = subprocess.run(["readelf", "-SW", lib], check=True, capture_output=True,
                         text=True).stdout
    found = {}
    for m in re.finditer(r"\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", out):
        found[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    return found


def relocations(lib):
    out = subprocess.run(["readelf", "-rW", lib], check=True, capture_output=True,
                         text=True).stdout
    return sum(int(n) for n in re.findall(r"contains (\d+) entr", out))


def bound_pages(found):
    pages = set()
    for name in RELOCATED:
        if name in found and found[name][1] > 0:
            addr, size = found[name]
            pages.update(range(addr // PAGE, (addr + size - 1) // PAGE + 1))
    return len(pages) + 1


def stages(build):
    root = tempfile.mkdtemp(prefix="footprint-", dir=build)
    try:
        out = subprocess.run([os.path.join(build, "bench", "apdesc_footprint"),
                              os.path.join(root, "ap")], check=True, capture_output=True,
                             text=True).stdout
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return [(s, int(kib)) for s, kib, _ in (line.split() for line in out.splitlines())]


def main():
    builds = sys.argv[1:]
    data = []
    for build in builds:
        lib = library(build)
        found = sections(lib)
        data.append((ARCH.get(os.path.basename(build.rstrip("/")), build), found, relocations(lib),
                     bound_pages(found), stages(build)))
    print("| | " + " | ".join(d[0] for d in data) + " |")
    print("|---|" + "---:|" * len(data))
    for name in SECTIONS:
        print("| %s bytes | " % name + " | ".join(
            "{:,}".format(d[1].get(name, (0, 0))[1]) for d in data) + " |")
    print("| dynamic relocations | " + " | ".join("{:,}".format(d[2]) for d in data) + " |")
    for i, (stage, _) in enumerate(data[0][4]):
        label = "private dirty pages after loading" if stage == "load" else \
            "... after the first %s call" % stage
        print("| %s | " % label + " | ".join("%d" % (d[4][i][1] * 1024 // PAGE) for d in data) +
              " |")
    print("| bound: pages of tables and relocated pointers + 1 | " +
          " | ".join("%d" % d[3] for d in data) + " |")
    print("| goal met | " + " | ".join(
        "yes" if max(k for _, k in d[4]) * 1024 // PAGE <= d[3] else "no" for d in data) + " |")


if __name__ == "__main__":
    main()
