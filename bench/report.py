#!/usr/bin/env python3
"""Runs the benchmarks of a release build and prints the tables of ratios.

  report.py BUILD_DIR

Pairs: each figure FIGURE/lib against FIGURE/ref in one process, repetitions
interleaved at random; the best time of each side is kept, as the least
disturbed by other load, and the figure is ref / lib (above 1: the library is
faster). Readers: the apdesc_probe program on a simulated AP, best time of
several runs, and instructions per call counted by callgrind.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

GOALS = {  # figure: (minimum ratio, what it means)
    "crc32/9680B": 1.0,
    "crc32/1MiB": 1.0,
    "getApTypeFromString": 3.0,
    "countryIndex": 3.0,
    "oem_ap_user_visible_model": 3.0,
    "oem_get_user_visible_switch_model": 3.0,
    "getApString": 1.0,
    "getApHwInfoPtr": 1.0,
    "ap_is_wpa3_capable": 1.0,
    "ap_is_ht_capable": 1.0,
}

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
    out = subprocess.run(
        [os.path.join(build, "bench", "apdesc_bench"), "--benchmark_repetitions=9",
         "--benchmark_min_time=0.02", "--benchmark_enable_random_interleaving=true",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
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
    return rows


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


def instructions(build, root, op, calls, library_only=False):
    exe = os.path.join(build, "bench", "apdesc_probe")
    d = os.path.join(root, op + "-cg")
    out = os.path.join(root, op + ".callgrind")
    toggles = ["--toggle-collect=probe_run"]
    if library_only:
        toggles += ["--toggle-collect=" + f for f in PLATFORM]
    subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no"] + toggles +
                   ["--callgrind-out-file=" + out, exe, d, op, str(calls)],
                   check=True, capture_output=True, text=True)
    shutil.rmtree(d, ignore_errors=True)
    with open(out) as f:
        for line in f:
            m = re.match(r"(summary|totals):\s+(\d+)", line)
            if m:
                return int(m.group(2)) / calls
    return float("nan")


def main():
    build = sys.argv[1]
    rows = run_pairs(build)
    print("Pairs (best of 9 interleaved repetitions; ratio = reference time / library time)\n")
    print("| figure | reference | library ns | reference ns | ratio | goal | met |")
    print("|---|---|---:|---:|---:|---:|---|")
    for f, lib, ref, ratio in rows:
        goal = GOALS.get(f)
        refname = REFERENCES.get(f.split("/")[0], "plain loop over the rows")
        met = "" if goal is None else ("yes" if ratio >= goal else "no")
        print("| %s | %s | %.0f | %.0f | %.2f | %s | %s |" % (
            f, refname, lib, ref, ratio, "" if goal is None else ">= %.1f" % goal, met))

    have_valgrind = shutil.which("valgrind") is not None
    root = tempfile.mkdtemp(prefix="probe-", dir=build)
    try:
        print("\nReaders on the simulated AP (best of 5 runs; instructions by callgrind)\n")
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
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
