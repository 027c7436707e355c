#!/usr/bin/env python3
"""Runs the benchmarks of release builds, prints the tables of ratios and
writes them into docs/performance.md.

  report.py BUILD_DIR [BUILD_DIR...] [--startup TOOL_BUILD_DIR]

Each build (x86-64, then i386) runs its figures in one process pinned to one
processor (APDESC_BENCH_CPU, else the last this process may use): each
figure FIGURE/lib beside FIGURE/PEER for every peer, repetitions interleaved
at random; the best time of each side is kept, as the least disturbed by
other load, and the ratio is peer / lib (above 1: the library is faster).
crc32 is measured as exported against zlib, libdeflate and ISA-L (where the
system has it), and on each path the processor has against zlib; then again
with the C library's feature switch (GLIBC_TUNABLES) capping its choice as
on processors without AVX-512, and without VPCLMULQDQ. Readers (first build
only): the apdesc_probe program on a simulated AP, best time of several
runs, instructions per call counted by callgrind, and the first call of a
process split between the library, the loader and the simulator.

A figure that misses its goal is measured four times more, and misses only
if the median of its five ratios does: the exit status is 1 then, and the
misses are listed.
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# Minimum ratios by figure, each below the spread of its ratios on a shared
# machine (the name lookups measured 2.8-4.3, run to run), so that a run
# misses on a real slowdown, not on a busy neighbour.
GOALS = {
    "getApTypeFromString": 2.5,
    "getApTypeFromString/miss VN-999X": 2.5,
    "countryIndex": 2.5,
    "oem_ap_user_visible_model": 2.5,
    "oem_get_user_visible_switch_model": 2.5,
    "getApString": 1.0,
    "getApHwInfoPtr": 1.0,
    "ap_is_wpa3_capable": 1.0,
    "ap_is_ht_capable": 1.0,
}
# crc32 figures are "crc32[.PATH]/SIZE": as exported at least zlib's speed,
# and at par with libdeflate and ISA-L (0.97: the spread of repeated runs);
# the carry-less multiply paths have goals of their own against zlib.
PEER_GOAL = 0.97
CRC_GOALS = {  # path: {size: minimum ratio to zlib on x86-64}; other sizes 1.0
    # The table path is zlib's kind of code: at par with it.
    "portable": {size: PEER_GOAL for size in
                 ("16B", "64B", "100B", "256B", "1KiB", "4KiB", "9680B", "64KiB", "1MiB")},
    "pclmul": {"1KiB": 3.5, "9680B": 2.3, "1MiB": 2.3},
    "vpclmul256": {"1KiB": 3.5, "9680B": 2.3, "1MiB": 2.3},
    "vpclmul512": {"1KiB": 3.5, "9680B": 8.0, "1MiB": 2.3},
}
CRC_PEERS = [("zlib", "zlib"), ("libdeflate", "libdeflate"), ("isal", "ISA-L")]

# The capped runs: what the C library is told to turn off, and the path the
# library must then take. glibc cannot turn VPCLMULQDQ off alone; without
# AVX2 the library takes the path of a processor without VPCLMULQDQ.
CAPS = [
    ("as a processor without AVX-512", "glibc.cpu.hwcaps=-AVX512F", "vpclmul256"),
    ("as a processor without VPCLMULQDQ", "glibc.cpu.hwcaps=-AVX512F,-AVX2", "pclmul"),
]

# On i386 the goals are crc32's (its table path is the target's) and the name
# lookup's; the other figures are shown for comparison.
I386_GOALS = ("crc32", "getApTypeFromString")


# The tool's start-up: its time at most this many times each peer's.
# The reader, a C program printing get_ap_serial_num, is the library's share
# of the run: shown, no goal.
STARTUP_LIMITS = {"hello": 1.3, "fw_printenv": 2.0, "reader": None}
STARTUP_PEERS = {"hello": "C++ hello (`std::cout`), built with the same flags",
                 "fw_printenv": "`fw_printenv -n serial` (libubootenv), 16 KiB environment file",
                 "reader": "C program printing `get_ap_serial_num` through the same libraries"}


def goal(figure, side, arch):
    if figure.startswith("startup/"):
        limit = STARTUP_LIMITS[side]
        return None if limit is None else 1 / limit
    if figure.startswith("crc32"):
        head, size = figure.split("/", 1)
        path = head.split(".", 1)[1] if "." in head else None
        if side != "zlib":
            return PEER_GOAL
        if arch != "x86-64" and path != "portable":
            return 1.0
        return CRC_GOALS.get(path, {}).get(size, 1.0)
    if arch == "i386" and not figure.startswith(I386_GOALS):
        return None
    return GOALS.get(figure)


REFERENCES = {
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


def bench_cpu():
    chosen = os.environ.get("APDESC_BENCH_CPU")
    return int(chosen) if chosen else max(os.sched_getaffinity(0))


class Run:
    """One run of a build's apdesc_bench: the best time of every benchmark,
    the crc32 path chosen and the peers found."""

    def __init__(self, build, pattern=None, tunables=None, program=None):
        env = dict(os.environ)
        env.pop("GLIBC_TUNABLES", None)
        if tunables:
            env["GLIBC_TUNABLES"] = tunables
        # apdesc_bench times the CPU of its own process; a `program` given
        # is the start-up benchmark, whose figures are whole processes it
        # spawns, timed by the processor time of a repetition's cheapest run.
        key = "cpu_time" if program is None else "least"
        program = program or [os.path.join(build, "bench", "apdesc_bench")]
        cmd = ["taskset", "-c", str(bench_cpu())] + program + [
               "--benchmark_repetitions=9", "--benchmark_min_time=0.02",
               "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"]
        if pattern:
            cmd.append("--benchmark_filter=" + pattern)
        r = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env)
        path = re.search(r"crc32 runs: (\S+)", r.stderr)
        self.path = path.group(1) if path else "?"
        peers = re.search(r"crc32 peers: (.*)", r.stderr)
        self.peers = peers.group(1).strip() if peers else ""
        self.best, self.faults, index = {}, {}, {}
        for b in json.loads(r.stdout)["benchmarks"]:
            if b.get("run_type") != "iteration":
                continue
            name = b["run_name"].removesuffix("/manual_time")
            index[name] = b.get("family_index", 0)
            t = b[key] * 1e9 if key == "least" else b[key]
            self.best[name] = min(self.best.get(name, float("inf")), t)
            if "faults" in b:
                self.faults[name] = min(self.faults.get(name, float("inf")), b["faults"])
        # In the order the program registered them, not the shuffled one.
        self.order = sorted(self.best, key=lambda n: index[n])

    def figures(self):
        """(figure, side, library time, peer time, ratio) in registration order."""
        rows = []
        for name in self.order:
            figure, side = name.rsplit("/", 1)
            if side != "lib" and figure + "/lib" in self.best:
                lib, ref = self.best[figure + "/lib"], self.best[name]
                rows.append((figure, side, lib, ref, ref / lib))
        return rows


def below(ratio, minimum, figure=""):
    """Whether a ratio, as the tables print it, is below its goal. A
    start-up figure is printed the other way up, as the tool's time to the
    peer's, and judged so: above the inverse of its goal."""
    if minimum is None:
        return False
    if figure.startswith("startup/"):
        return round(1 / ratio, 2) > round(1 / minimum, 2)
    return round(ratio, 2) < minimum


class Figures:
    """The figures of one build and configuration, misses measured again."""

    def __init__(self, arch, build, pattern=None, tunables=None, program=None):
        self.arch, self.build, self.tunables = arch, build, tunables
        first = Run(build, pattern, tunables, program)
        self.path, self.peers, self.faults = first.path, first.peers, first.faults
        self.rows = {}
        for figure, side, lib, ref, ratio in first.figures():
            self.rows[(figure, side)] = {"lib": lib, "ref": ref, "ratios": [ratio],
                                         "goal": goal(figure, side, arch)}
        again = sorted({f for (f, _), r in self.rows.items()
                        if below(r["ratios"][0], r["goal"], f)})
        if again:
            # Only the metacharacters escaped: re.escape's "\ " for a space
            # matches nothing in the benchmark library's expressions.
            pattern = "^(%s)/" % "|".join(re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", f)
                                          for f in again)
            for _ in range(4):
                for figure, side, lib, ref, ratio in Run(build, pattern, tunables,
                                                         program).figures():
                    if (figure, side) in self.rows:
                        row = self.rows[(figure, side)]
                        row["ratios"].append(ratio)
                        row["lib"] = min(row["lib"], lib)

    def ratio(self, figure, side):
        row = self.rows.get((figure, side))
        return None if row is None else statistics.median(row["ratios"])

    def missed(self, label):
        out = []
        for (figure, side), row in self.rows.items():
            ratio = statistics.median(row["ratios"])
            if below(ratio, row["goal"], figure):
                out.append("%s: %s against %s: %s (median %.2f) < %.2f" % (
                    label, figure, side, ", ".join("%.2f" % r for r in row["ratios"]), ratio,
                    row["goal"]))
        return out

    def cell(self, figure, side):
        row = self.rows.get((figure, side))
        if row is None:
            return ""
        ratio = statistics.median(row["ratios"])
        text = "%.2f" % ratio
        if len(row["ratios"]) > 1:
            text += " (median of %s)" % "/".join("%.2f" % r for r in row["ratios"])
        if below(ratio, row["goal"], figure):
            text = "**%s, goal %.2f**" % (text, row["goal"])
        return text


def crc_sizes(figures):
    sizes = []
    for figure, _ in figures.rows:
        if figure.startswith("crc32/") and figure.split("/", 1)[1] not in sizes:
            sizes.append(figure.split("/", 1)[1])
    return sizes


def crc_table(out, title, figures):
    sizes = crc_sizes(figures)
    out.append("| %s | %s |" % (title, " | ".join(sizes)))
    out.append("|---|" + "---:|" * len(sizes))
    out.append("| crc32 ns, best | %s |" % " | ".join(
        "%.1f" % figures.rows[("crc32/" + s, "zlib")]["lib"] for s in sizes))
    for side, name in CRC_PEERS:
        if any(("crc32/" + s, side) in figures.rows for s in sizes):
            out.append("| ratio to %s | %s |" % (name, " | ".join(
                figures.cell("crc32/" + s, side) for s in sizes)))


def path_table(out, title, figures):
    sizes = crc_sizes(figures)
    paths = []
    for figure, _ in figures.rows:
        if figure.startswith("crc32.") and figure.split("/")[0][6:] not in paths:
            paths.append(figure.split("/")[0][6:])
    out.append("| %s | %s |" % (title, " | ".join(sizes)))
    out.append("|---|" + "---:|" * len(sizes))
    for path in paths:
        out.append("| %s | %s |" % (path, " | ".join(
            figures.cell("crc32.%s/%s" % (path, s), "zlib") for s in sizes)))


def lookup_table(out, all_figures):
    lookups = []
    for figures in all_figures:
        for figure, side in figures.rows:
            if not figure.startswith("crc32") and figure not in lookups:
                lookups.append(figure)
    out.append("| lookup | reference | %s | goal |" % " | ".join(f.arch for f in all_figures))
    out.append("|---|---|" + "---:|" * len(all_figures) + "---|")
    for figure in lookups:
        goals = sorted({">= %s" % f.rows[(figure, "ref")]["goal"] +
                        ("" if f.arch == "x86-64" else " (%s)" % f.arch)
                        for f in all_figures if (figure, "ref") in f.rows and
                        f.rows[(figure, "ref")]["goal"] is not None})
        out.append("| %s | %s | %s | %s |" % (
            figure, REFERENCES.get(figure.split("/")[0], "plain loop over the rows"),
            " | ".join(f.cell(figure, "ref") for f in all_figures), ", ".join(goals)))


def cpu_name():
    """The processor as /proc/cpuinfo names it, with its family and model
    (a virtual machine's name may say little more than the maker) and the
    features the crc32 paths use."""
    info, flags = {}, set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key == "flags" and not flags:
                    flags = set(value.split())
                elif key in ("model name", "cpu family", "model") and key not in info:
                    info[key] = value.strip()
    except OSError:
        pass
    have = [x for x in ("pclmulqdq", "avx", "avx2", "vpclmulqdq", "avx512f", "avx512vl")
            if x in flags]
    return "%s, family %s model %s (%s)" % (
        info.get("model name", "unknown processor"), info.get("cpu family", "?"),
        info.get("model", "?"), " ".join(have) or "no SIMD flags listed")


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


def readers(out, build):
    have_valgrind = shutil.which("valgrind") is not None
    root = tempfile.mkdtemp(prefix="probe-", dir=build)
    try:
        out.append("\nReaders on the simulated AP, x86-64 (best of 5 runs, each a fresh process; "
                   "instructions by callgrind):\n")
        out.append("| reader | ns per call | instructions per call | of them the library's "
                   "(without the simulated platform services) |")
        out.append("|---|---:|---:|---:|")
        results = {}
        for op, calls, what in READERS:
            ns = probe(build, root, op, calls, 5)
            n = min(calls, 200)
            ir = instructions(build, root, op, n) if have_valgrind else float("nan")
            own = instructions(build, root, op, n, True) if have_valgrind else float("nan")
            results[op] = (ns, ir, own)
            out.append("| %s | %.0f | %.0f | %.0f |" % (what, ns, ir, own))
        first, later = results["serial_first"], results["serial"]
        crc = results["crc32_9680"]
        out.append("\nRatios: first serial / later serial %.1f (time), %.1f (instructions), %.1f "
                   "(the library's instructions); decode / crc32 %.2f, encode / crc32 %.2f "
                   "(instructions)." % (first[0] / later[0], first[1] / later[1],
                                        first[2] / later[2], results["decode"][1] / crc[1],
                                        results["encode"][1] / crc[1]))
        if have_valgrind:
            total, part = first_call_split(build, root)
            out.append("\nThe first get_ap_serial_num of a process, %d instructions:\n" % total)
            out.append("| whose | instructions |")
            out.append("|---|---:|")
            for who, n in part.items():
                out.append("| %s | %d |" % (who, n))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def lock_namespace():
    """The command prefix that runs a program with a directory of its own
    bound over /var/lock, where fw_printenv keeps its fixed lock file: a
    mount namespace, as root or as a user namespace's root; None where
    neither is allowed."""
    for flags in (["--mount"], ["--mount", "--map-root-user"]):
        r = subprocess.run(["unshare"] + flags + ["true"], capture_output=True)
        if r.returncode == 0:
            return ["unshare"] + flags + [
                "sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"']
    return None


def startup(out, missed, build):
    """`apdesc mfg get serial` of the tool as the packages install it
    (build/stage), beside a C++ hello and fw_printenv, each a whole process
    on the bench's processor."""
    figure = "startup/mfg get serial"
    tool = os.path.join(build, "stage", "usr", "bin", "apdesc")
    work = os.path.abspath(os.path.join(build, "startup"))
    lock = os.path.join(work, "lock")
    os.makedirs(lock, exist_ok=True)
    fw, prefix = shutil.which("fw_printenv"), lock_namespace()
    if fw is None or prefix is None:
        missed.append("start-up: not measured: %s" % (
            "no fw_printenv (libubootenv-tool)" if fw is None else
            "no mount namespace to keep fw_printenv's lock off /var/lock"))
        return
    program = prefix + [lock, os.path.realpath("/var/lock"),
                        os.path.join(build, "bench", "apdesc_startup"), tool,
                        os.path.join(build, "bench", "apdesc_hello"), fw,
                        os.path.join(build, "bench", "apdesc_serial_reader"),
                        os.path.join(work, "w")]
    f = Figures("start-up", build, program=program)
    out.append("\nStart-up of the tool as the packages build and install it (`dpkg-buildflags` "
               "with hardening=+all, RUNPATH its one library directory), a whole process from "
               "exec to exit, its processor time (user and system, as wait4 reports it: what other "
               "load adds is left out), the least of 9 interleaved repetitions of many runs; "
               "faults are minor "
               "page faults per run:\n")
    out.append("| command | ms, least | page faults | the tool's time to this one's | goal |")
    out.append("|---|---:|---:|---:|---|")
    lib = f.rows[(figure, "hello")]["lib"]
    out.append("| `apdesc mfg get serial` | %.2f | %.0f | | |" % (
        lib / 1e6, f.faults.get(figure + "/lib", float("nan"))))
    for side, what in STARTUP_PEERS.items():
        row = f.rows[(figure, side)]
        times = [1 / r for r in row["ratios"]]
        text = "%.2f" % statistics.median(times)
        if len(times) > 1:
            text += " (median of %s)" % "/".join("%.2f" % t for t in times)
        limit = STARTUP_LIMITS[side]
        if below(statistics.median(row["ratios"]), row["goal"], figure):
            text = "**%s**" % text
            missed.append("start-up: `apdesc mfg get serial` takes %s of %s's time > %.1f" % (
                text.strip("*"), side, limit))
        out.append("| %s | %.2f | %.0f | %s | %s |" % (
            what, row["ref"] / 1e6, f.faults.get(figure + "/" + side, float("nan")), text,
            "" if limit is None else "<= %.1f" % limit))


DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "performance.md")


def write_doc(name, lines):
    """Puts `lines` between the document's markers "<!-- NAME: begin -->" and
    "<!-- NAME: end -->"; False where the document has none."""
    begin, end = "<!-- %s: begin -->" % name, "<!-- %s: end -->" % name
    try:
        with open(DOC) as f:
            text = f.read()
    except OSError:
        return False
    a, b = text.find(begin), text.find(end)
    if a < 0 or b < a:
        return False
    text = text[:a + len(begin)] + "\n" + "\n".join(lines).strip("\n") + "\n" + text[b:]
    with open(DOC + ".new", "w") as f:
        f.write(text)
    os.replace(DOC + ".new", DOC)
    return True


def main():
    builds = sys.argv[1:]
    tool_build = None
    if "--startup" in builds:
        i = builds.index("--startup")
        tool_build = builds[i + 1]
        del builds[i:i + 2]
    arches = ["x86-64", "i386"]
    out = ["Processor: %s. Run on %s, pinned to processor %d, load average %.1f at the start "
           "(`./run bench`)." % (cpu_name(), time.strftime("%Y-%m-%d", time.gmtime()),
                                 bench_cpu(), os.getloadavg()[0])]
    print(out[0], flush=True)
    missed, uncapped, capped = [], [], []
    for i, build in enumerate(builds):
        figures = Figures(arches[i] if i < len(arches) else build, build)
        uncapped.append(figures)
        missed += figures.missed(figures.arch)
    for figures in list(uncapped):
        for label, tunables, want in CAPS:
            f = Figures(figures.arch, figures.build, "^crc32/", tunables)
            capped.append((label, tunables, want, f))
            where = "%s, %s" % (f.arch, label)
            if f.path != want:
                missed.append("%s: crc32 took %s, not %s (GLIBC_TUNABLES=%s)" % (
                    where, f.path, want, tunables))
            missed += f.missed(where)

    for f in uncapped:
        out.append("\ncrc32 on %s, as exported (the %s path here); peers: %s:\n" % (
            f.arch, f.path, f.peers))
        crc_table(out, "%s, %s" % (f.arch, f.path), f)
    for label, tunables, want, f in capped:
        out.append("\ncrc32 on %s %s (GLIBC_TUNABLES=%s: the %s path); peers: %s:\n" % (
            f.arch, label, tunables, f.path, f.peers))
        crc_table(out, "%s, %s" % (f.arch, f.path), f)
    for f in uncapped:
        out.append("\nEach crc32 path on %s, ratio to zlib:\n" % f.arch)
        path_table(out, f.arch, f)
    out.append("\nLookups, ratio to the reference:\n")
    lookup_table(out, uncapped)
    print("\n".join(out[1:]), flush=True)

    tail = []
    readers(tail, builds[0])
    if tool_build:
        startup(tail, missed, tool_build)
    print("\n".join(tail))
    if write_doc("./run bench", out + tail):
        print("\n(docs/performance.md: the tables between its ./run bench markers rewritten)")

    if missed:
        print("\nGoals missed:\n" + "\n".join("  " + m for m in missed))
        return 1
    print("\nEvery goal met.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
