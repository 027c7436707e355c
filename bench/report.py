#!/usr/bin/env python3
"""Runs the benchmarks of release builds and prints the tables of ratios.

  report.py BUILD_DIR [BUILD_DIR...]

Each build (x86-64, then i386) runs its pairs: each figure FIGURE/lib against
FIGURE/ref in one process, repetitions interleaved at random; the best time
of each side is kept, as the least disturbed by other load, and the figure
is ref / lib (above 1: the library is faster). crc32 is measured as exported
and on each path the processor has, every one against zlib. Readers (first
build only): the apdesc_probe program on a simulated AP, best time of
several runs, instructions per call counted by callgrind, and the first
call of a process split between the library, the loader and the simulator.

Exits with 1 when a figure misses its goal.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Minimum ratios by figure. crc32 figures are "crc32[.PATH]/SIZE"; every one
# is at least zlib's speed, and the carry-less multiply paths have goals of
# their own at some sizes.
GOALS = {
    "getApTypeFromString": 3.0,
    "getApTypeFromString/miss VN-999X": 3.0,
    "countryIndex": 3.0,
    "oem_ap_user_visible_model": 3.0,
    "oem_get_user_visible_switch_model": 3.0,
    "getApString": 1.0,
    "getApHwInfoPtr": 1.0,
    "ap_is_wpa3_capable": 1.0,
    "ap_is_ht_capable": 1.0,
}
CRC_GOALS = {  # path: {size: minimum ratio}; other sizes 1.0
    "pclmul": {"1KiB": 3.5, "9680B": 2.3, "1MiB": 2.3},
    "vpclmul256": {"1KiB": 3.5, "9680B": 2.3, "1MiB": 2.3},
    "vpclmul512": {"1KiB": 3.5, "9680B": 8.0, "1MiB": 2.3},
}


# On i386 the goals are crc32's (its table path is the target's) and the name
# lookup's; the other figures are shown for comparison.
I386_GOALS = ("crc32", "getApTypeFromString")


def goal(figure, arch):
    if arch == "i386" and not figure.startswith(I386_GOALS):
        return None
    if figure.startswith("crc32"):
        head, size = figure.split("/", 1)
        path = head.split(".", 1)[1] if "." in head else None
        return CRC_GOALS.get(path, {}).get(size, 1.0)
    return GOALS.get(figure)


REFERENCES = {
    "crc32": "zlib crc32",
    "getApTypeFromString": "strcasecmp over every row",
    "countryIndex": "strcasecmp over every row",
    "oem_ap_user_visible_model": "strcmp over every row",
    "oem_get_user_visible_switch_model": "strcmp over every row, strstr folds",
}

READERS = [  # operation, calls per run, what it is
    ("serial_first", 1, "get_ap_serial_num, first call of a process"),
    ("serial", 2000, "get_ap_serial_num, later calls"),
    ("ccode", 2000, "get_ap_ccode, a record that verifies"),
    ("write_ccode", 50, "ap_write_ccode"),
    ("decode", 2000, "inventory decode, 9,680-byte image (invent_init)"),
    ("encode", 2000, "inventory encode, 9,680-byte image (invent_save)"),
    ("crc32_9680", 2000, "crc32 over the same 9,680 bytes"),
]


def out_order(out):
    """Benchmark names in the order the program registered them."""
    names = [b["run_name"] for b in json.loads(out)["benchmarks"]]
    return sorted(set(names), key=lambda n: min(
        b.get("family_index", 0) for b in json.loads(out)["benchmarks"] if b["run_name"] == n))


def run_pairs(build):
    r = subprocess.run(
        [os.path.join(build, "bench", "apdesc_bench"), "--benchmark_repetitions=9",
         "--benchmark_min_time=0.02", "--benchmark_enable_random_interleaving=true",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True)
    out = r.stdout
    path = re.search(r"crc32 runs: (\S+)", r.stderr)
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            name = b["run_name"]
            best[name] = min(best.get(name, float("inf")), b["cpu_time"])
    figures = []
    for name in out_order(out):
        figure, side = name.rsplit("/", 1)
        if side == "lib" and figure not in figures:
            figures.append(figure)
    rows = []
    for f in figures:
        lib, ref = best[f + "/lib"], best[f + "/ref"]
        rows.append((f, lib, ref, ref / lib))
    return rows, path.group(1) if path else "?"


def print_pairs(arch, build):
    rows, path = run_pairs(build)
    print("\n%s (%s): pairs, best of 9 interleaved repetitions; ratio = reference time / "
          "library time; crc32 runs the %s path here\n" % (arch, build, path))
    print("| figure | reference | library ns | reference ns | ratio | goal | met |")
    print("|---|---|---:|---:|---:|---:|---|")
    missed = []
    for f, lib, ref, ratio in rows:
        g = goal(f, arch)
        refname = REFERENCES.get(f.split("/")[0].split(".")[0], "plain loop over the rows")
        met = "" if g is None else ("yes" if ratio >= g else "no")
        if met == "no":
            missed.append("%s %s: %.2f < %.1f" % (arch, f, ratio, g))
        print("| %s | %s | %.0f | %.0f | %.2f | %s | %s |" % (
            f, refname, lib, ref, ratio, "" if g is None else ">= %.1f" % g, met))
    return missed


def cpu_name():
    model, flags = "unknown processor", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and model == "unknown processor":
                    model = value.strip()
                elif key.strip() == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    have = [x for x in ("pclmulqdq", "avx", "avx2", "vpclmulqdq", "avx512f") if x in flags]
    return "%s (%s)" % (model, " ".join(have) or "no SIMD flags listed")


def probe(build, root, op, calls, runs):
    exe = os.path.join(build, "bench", "apdesc_probe")
    times = []
    for i in range(runs):
        d = os.path.join(root, "%s-%d" % (op, i))
        r = subprocess.run([exe, d, op, str(calls)], check=True, capture_output=True, text=True)
        times.append(float(r.stderr.strip().splitlines()[-1]))
        shutil.rmtree(d, ignore_errors=True)
    return min(times)


# The platform services of the simulated AP: collection is toggled off while
# they run, for the library's own count.
PLATFORM = ["getApType", "getApFlashVariant", "ReadApFlash", "WriteApFlash"]


def callgrind(build, root, op, calls, library_only):
    exe = os.path.join(build, "bench", "apdesc_probe")
    d = os.path.join(root, op + "-cg")
    out = os.path.join(root, op + (".own" if library_only else "") + ".callgrind")
    toggles = ["--toggle-collect=probe_run"]
    if library_only:
        toggles += ["--toggle-collect=" + f for f in PLATFORM]
    subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no"] + toggles +
                   ["--callgrind-out-file=" + out, exe, d, op, str(calls)],
                   check=True, capture_output=True, text=True)
    shutil.rmtree(d, ignore_errors=True)
    return out


def instructions(build, root, op, calls, library_only=False):
    with open(callgrind(build, root, op, calls, library_only)) as f:
        for line in f:
            m = re.match(r"(summary|totals):\s+(\d+)", line)
            if m:
                return int(m.group(2)) / calls
    return float("nan")


def by_object(path):
    """Instructions of a callgrind profile by the object that executed them
    (self cost: the cost line after a calls= line is the call's inclusive
    cost, counted where it was spent)."""
    names, costs = {}, {}
    current, owner, skip = None, None, False
    with open(path) as f:
        for line in f:
            m = re.match(r"(c?ob)=(?:\((\d+)\))?\s*(.*)", line)
            if m:
                name = m.group(3).strip()
                if m.group(2):
                    if name:
                        names[m.group(2)] = name
                    name = names.get(m.group(2), name)
                if m.group(1) == "ob":
                    current = name
                continue
            if line.startswith("fn="):
                owner = current
            elif line.startswith("calls="):
                skip = True
            elif re.match(r"[+\-*]?\d*\s+\d", line) and owner is not None:
                if skip:
                    skip = False
                else:
                    costs[owner] = costs.get(owner, 0) + int(line.split()[1])
    return costs


def first_call_split(build, root):
    """The first get_ap_serial_num of a process: the library's own
    instructions, the C library's and libmbedcrypto's on its behalf, the
    loader's (binding the symbols it calls for the first time) and the
    simulated platform services' (with everything they call)."""
    total = instructions(build, root, "serial_first", 1)
    own = by_object(callgrind(build, root, "serial_first", 1, True))
    part = {"library": 0, "loader": 0, "libc and others on the library's behalf": 0}
    for obj, n in own.items():
        base = os.path.basename(obj)
        if base.startswith("libapdesc.so"):
            part["library"] += n
        elif base.startswith("ld-linux"):
            part["loader"] += n
        else:
            part["libc and others on the library's behalf"] += n
    part["simulated platform services"] = total - sum(own.values())
    return total, part


def main():
    builds = sys.argv[1:]
    arches = ["x86-64", "i386"]
    print("Processor: %s" % cpu_name())
    missed = []
    for i, build in enumerate(builds):
        missed += print_pairs(arches[i] if i < len(arches) else build, build)

    build = builds[0]
    have_valgrind = shutil.which("valgrind") is not None
    root = tempfile.mkdtemp(prefix="probe-", dir=build)
    try:
        print("\nReaders on the simulated AP, x86-64 (best of 5 runs, each a fresh process; "
              "instructions by callgrind)\n")
        print("| reader | ns per call | instructions per call | of them the library's "
              "(without the simulated platform services) |")
        print("|---|---:|---:|---:|")
        results = {}
        for op, calls, what in READERS:
            ns = probe(build, root, op, calls, 5)
            n = min(calls, 200)
            ir = instructions(build, root, op, n) if have_valgrind else float("nan")
            own = instructions(build, root, op, n, True) if have_valgrind else float("nan")
            results[op] = (ns, ir, own)
            print("| %s | %.0f | %.0f | %.0f |" % (what, ns, ir, own))
        first, later = results["serial_first"], results["serial"]
        crc = results["crc32_9680"]
        print("\nRatios: first serial / later serial %.1f (time), %.1f (instructions), %.1f "
              "(the library's instructions); decode / crc32 %.2f, encode / crc32 %.2f "
              "(instructions)" % (first[0] / later[0], first[1] / later[1], first[2] / later[2],
                                  results["decode"][1] / crc[1], results["encode"][1] / crc[1]))
        if have_valgrind:
            total, part = first_call_split(build, root)
            print("\nThe first get_ap_serial_num of a process, %d instructions:\n" % total)
            print("| whose | instructions |")
            print("|---|---:|")
            for who, n in part.items():
                print("| %s | %d |" % (who, n))
    finally:
        shutil.rmtree(root, ignore_errors=True)

    if missed:
        print("\nGoals missed:\n" + "\n".join("  " + m for m in missed))
        return 1
    print("\nEvery goal met.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
