#!/usr/bin/env python3
"""Runs the test cases of a build under valgrind memcheck.

The cases of one GoogleTest suite run in one process under valgrind
(valgrind's start-up dominates otherwise); a case that fails there, where
the cases share the process's library state, runs again in a process of
its own, as CTest runs it, and only that run decides. When the shared
process reports anything else (a memory error, a leak, an early end),
every case of the suite runs alone. Death tests are left
out (their child aborts on purpose), and so are the CTest scripts that are
not programs of the build.

A run fails when valgrind reports a memory error or a definite or indirect
leak, or when a case fails on its own. Memory still reachable at exit is
allowed only where the library keeps its once-per-process manufacturing
copy; any other block still reachable from a library frame fails the run.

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
        if not os.path.abspath(test["command"][0]).startswith(build_dir + os.sep):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        yield test["name"], test["command"], props.get("WORKING_DIRECTORY", build_dir), env


def groups(all_cases):
    """The cases of each GoogleTest suite as one run, other tests alone."""
    by_suite = {}
    for case in all_cases:
        name, command, cwd, env = case
        if len(command) > 1 and command[1].startswith("--gtest_filter="):
            by_suite.setdefault((command[0], name.rpartition(".")[0]), []).append(case)
        else:
            yield [case]
    yield from by_suite.values()


def failed_cases(xml_file):
    try:
        root = ET.parse(xml_file).getroot()
    except (ET.ParseError, OSError):
        return None
    failed = []
    for tc in root.iter("testcase"):
        if tc.find("failure") is not None:
            failed.append(f"{tc.get('classname')}.{tc.get('name')}")
    return failed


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


def run_case(case, scratch, tests_failed_ok=False):
    """Problems of one run, its output, and the cases that failed in it."""
    name, command, cwd, env = case
    fd, xml_file = tempfile.mkstemp(prefix="memcheck-", suffix=".xml", dir=scratch)
    os.close(fd)
    fd, gtest_xml = tempfile.mkstemp(prefix="gtest-", suffix=".xml", dir=scratch)
    os.close(fd)
    if tests_failed_ok:
        command = command + [f"--gtest_output=xml:{gtest_xml}"]
    try:
        proc = subprocess.run(VALGRIND + ["--xml=yes", f"--xml-file={xml_file}"] + command,
                              cwd=cwd, env=env, capture_output=True, text=True, timeout=1200)
        with open(xml_file, encoding="utf-8", errors="replace") as f:
            xml_text = f.read()
        failed = failed_cases(gtest_xml) if tests_failed_ok else []
    finally:
        os.unlink(xml_file)
        os.unlink(gtest_xml)
    problems = []
    if proc.returncode == 99:
        problems.append("memory error or definite/indirect leak")
    elif proc.returncode != 0 and not (tests_failed_ok and proc.returncode == 1 and failed):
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
    return name, problems, proc.stdout[-2000:] + proc.stderr[-2000:], failed or []


def run_group(group, scratch):
    """One suite's cases in one process: its results, and the cases that
    must run alone."""
    if len(group) == 1:
        name, problems, output, _ = run_case(group[0], scratch)
        return [(name, problems, output)], []
    name, command, cwd, env = group[0]
    names = [c[0] for c in group]
    together = (f"{name.rpartition('.')[0]} ({len(names)} cases)",
                [command[0], "--gtest_filter=" + ":".join(names)], cwd, env)
    label, problems, output, failed = run_case(together, scratch, tests_failed_ok=True)
    if problems:
        # Something went wrong with the cases sharing a process (one may
        # have spoilt the state of the next): every case runs alone and
        # decides for itself, as CTest runs it.
        return [], group
    return [(label, problems, output)], [c for c in group if c[0] in set(failed)]


def main():
    build_dir = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 2
    scratch = os.path.join(build_dir, "memcheck")
    os.makedirs(scratch, exist_ok=True)
    todo = list(cases(build_dir))
    # The largest programs first, so that they do not finish last alone.
    batches = sorted(groups(todo), key=len, reverse=True)
    start = time.monotonic()
    failed = 0
    processes = 0
    def report(results):
        nonlocal failed
        for name, problems, output in results:
            if problems:
                failed += 1
                print(f"memcheck FAILED {name}")
                for p in problems:
                    print(f"    {p}")
                print("    " + output.replace("\n", "\n    "))

    alone = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for results, rerun in pool.map(lambda g: run_group(g, scratch), batches):
            processes += 1
            report(results)
            alone += rerun
        for name, problems, output, _ in pool.map(lambda c: run_case(c, scratch), alone):
            processes += 1
            report([(name, problems, output)])
    secs = time.monotonic() - start
    print(f"memcheck: {len(todo)} cases under valgrind in {processes} processes "
          f"({len(alone)} cases alone), {failed} failed, {secs:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
