#!/usr/bin/env python3
"""Prints the footprint of release builds of libapdesc.

  footprint.py BUILD_DIR...

For each build: the sizes of the library's sections, its dynamic
relocations by type (relative ones packed into .relr.dyn where the linker
packs them), the time and minor page faults of one dlopen (every symbol
bound now) and dlclose, best of many, beside its libmbedcrypto alone and
libz for scale (apdesc_load_cost), and the anonymous (private dirty,
copied-on-write) memory a process has for the library's mappings right
after loading and after the first call into each subsystem
(apdesc_footprint on a simulated AP). The bound is the pages that hold the
exported writable tables and the relocated pointers (.data.rel.ro, .got,
.got.plt, .data), plus one.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from report import cpu_name, write_doc

SECTIONS = [".text", ".rodata", ".data.rel.ro", ".data", ".bss", ".rela.dyn", ".rel.dyn",
            ".relr.dyn"]
LOAD_RUNS = 300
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
    """Dynamic relocations by type; packed relative ones as RELR."""
    out = subprocess.run(["readelf", "-rW", lib], check=True, capture_output=True,
                         text=True).stdout
    types = {}
    for m in re.finditer(r"^\s*\d+\s+offsets$", out, re.M):
        types["RELR (packed relative)"] = int(m.group(0).split()[0])
    for m in re.finditer(r"^[0-9a-f]+\s+[0-9a-f]+\s+(R_\w+)", out, re.M):
        # One row per kind whatever the architecture's prefix; the word-sized
        # absolute relocation is R_X86_64_64 or R_386_32.
        name = re.sub(r"^R_(X86_64|386)_", "", m.group(1))
        name = "absolute word" if name in ("64", "32") else name
        types[name] = types.get(name, 0) + 1
    return types


def load_cost(build, lib):
    exe = os.path.join(build, "bench", "apdesc_load_cost")
    out = subprocess.run([exe, lib, str(LOAD_RUNS)], check=True, capture_output=True,
                         text=True).stdout.split()
    return float(out[0]) / 1000, int(out[1])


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
        loads = [load_cost(build, os.path.abspath(lib)), load_cost(build, "libmbedcrypto.so.7"),
                 load_cost(build, "libz.so.1")]
        data.append((ARCH.get(os.path.basename(build.rstrip("/")), build), found, relocations(lib),
                     bound_pages(found), stages(build), loads))
    out = ["Processor: %s. Run on %s, load average %.1f at the start (`./run footprint`)."
           % (cpu_name(), time.strftime("%Y-%m-%d", time.gmtime()), os.getloadavg()[0]), ""]
    out.append("| | " + " | ".join(d[0] for d in data) + " |")
    out.append("|---|" + "---:|" * len(data))
    for name in SECTIONS:
        if not any(name in d[1] for d in data):
            continue
        out.append("| %s bytes | " % name + " | ".join(
            "{:,}".format(d[1].get(name, (0, 0))[1]) for d in data) + " |")
    types = sorted({t for d in data for t in d[2]}, key=lambda t: (-max(d[2].get(t, 0)
                                                                         for d in data), t))
    out.append("| dynamic relocations | " + " | ".join("{:,}".format(sum(d[2].values()))
                                                      for d in data) + " |")
    for t in types:
        out.append("| ... %s | " % t +
                   " | ".join("{:,}".format(d[2].get(t, 0)) for d in data) + " |")
    for i, what in enumerate(["libapdesc (with its libmbedcrypto)", "libmbedcrypto alone",
                              "libz, for scale"]):
        out.append("| dlopen+dlclose us, %s | " % what + " | ".join(
            "%.0f" % d[5][i][0] for d in data) + " |")
        out.append("| ... minor page faults | " +
                   " | ".join("%d" % d[5][i][1] for d in data) + " |")
    for i, (stage, _) in enumerate(data[0][4]):
        label = "private dirty pages after loading" if stage == "load" else \
            "... after the first %s call" % stage
        out.append("| %s | " % label +
                   " | ".join("%d" % (d[4][i][1] * 1024 // PAGE) for d in data) + " |")
    out.append("| bound: pages of tables and relocated pointers + 1 | " +
               " | ".join("%d" % d[3] for d in data) + " |")
    met = ["yes" if max(k for _, k in d[4]) * 1024 // PAGE <= d[3] else "no" for d in data]
    out.append("| goal met | " + " | ".join(met) + " |")
    out.append("\n(dlopen binds every symbol now, RTLD_NOW; best of %d loads and unloads)"
               % LOAD_RUNS)
    print("\n".join(out))
    if write_doc("./run footprint", out):
        print("\n(docs/performance.md: the table between its ./run footprint markers rewritten)")
    return 0 if all(m == "yes" for m in met) else 1


if __name__ == "__main__":
    sys.exit(main())
