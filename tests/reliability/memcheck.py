#!/usr/bin/env python3
"""Runs every test case of a build under valgrind memcheck, each in a
process of its own as CTest runs it (death tests excepted: their child
aborts on purpose).

A case fails when valgrind reports a memory error or a definite or indirect
leak, or when the test itself fails. Memory still reachable at exit is
allowed only where the library keeps its once-per-process manufacturing
copy; any other block still reachable from a library frame fails the case.

    memcheck.py BUILD_DIR [JOBS]
"""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

LIBRARY = "libapdesc.so"
# The only allocation of the library that lives until the process ends.
KEPT_FOR_THE_PROCESS = ("manuf_load",)
VALGRIND = [
    "valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=all",
    "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99",
    "--child-silent-after-fork=yes", "--track-fds=no", "--num-callers=30",
]


def cases(build_dir):
    out = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    for test in json.loads(out)["tests"]:
        if "DeathTest" in test["name"]:
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        yield test["name"], test["command"], props.get("WORKING_DIRECTORY", build_dir), env


def describe(err):
    xwhat = err.find("xwhat")
    if xwhat is not None and xwhat.findtext("text"):
        return xwhat.findtext("text")
    return err.findtext("what") or err.findtext("kind") or "?"


def unexpected_reachable(xml_text):
    """Still-reachable blocks allocated from a library frame other than the
    manufacturing copy, as readable lines."""
    found = []
    try:
        root = ET.fromstring(xml_text)
    except ET.ParseError as e:
        return [f"unreadable valgrind report: {e}"]
    for err in root.iter("error"):
        if err.findtext("kind") not in ("Leak_StillReachable", "Leak_PossiblyLost"):
            continue
        frames = [(f.findtext("obj") or "", f.findtext("fn") or "") for f in err.iter("frame")]
        in_library = [fn for obj, fn in frames if LIBRARY in os.path.basename(obj)]
        if not in_library:
            continue
        if any(k in fn for fn in in_library for k in KEPT_FOR_THE_PROCESS):
            continue
        found.append(f"{describe(err)}: " + " < ".join(in_library[:4]))
    return found


def run_case(case, scratch):
    name, command, cwd, env = case
    fd, xml_file = tempfile.mkstemp(prefix="memcheck-", suffix=".xml", dir=scratch)
    os.close(fd)
    try:
        proc = subprocess.run(VALGRIND + ["--xml=yes", f"--xml-file={xml_file}"] + command,
                              cwd=cwd, env=env, capture_output=True, text=True, timeout=600)
        with open(xml_file, encoding="utf-8", errors="replace") as f:
            xml_text = f.read()
    finally:
        os.unlink(xml_file)
    problems = []
    if proc.returncode == 99:
        problems.append("memory error or definite/indirect leak")
    elif proc.returncode != 0:
        problems.append(f"test failed (exit {proc.returncode})")
    if proc.returncode == 99 or proc.returncode == 0:
        for err in ET.fromstring(xml_text).iter("error") if xml_text.strip() else []:
            kind = err.findtext("kind")
            if kind in ("Leak_StillReachable", "Leak_PossiblyLost"):
                continue
            what = describe(err)
            frames = [f.findtext("fn") or "?" for f in err.iter("frame")][:5]
            problems.append(f"{kind}: {what} at " + " < ".join(frames))
    problems += unexpected_reachable(xml_text) if xml_text.strip() else []
    return name, problems, proc.stdout[-2000:] + proc.stderr[-2000:]


def main():
    build_dir = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 2
    scratch = os.path.join(build_dir, "memcheck")
    os.makedirs(scratch, exist_ok=True)
    todo = list(cases(build_dir))
    start = time.monotonic()
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, problems, output in pool.map(lambda c: run_case(c, scratch), todo):
            if problems:
                failed += 1
                print(f"memcheck FAILED {name}")
                for p in problems:
                    print(f"    {p}")
                print("    " + output.replace("\n", "\n    "))
    secs = time.monotonic() - start
    print(f"memcheck: {len(todo)} cases under valgrind, {failed} failed, {secs:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
