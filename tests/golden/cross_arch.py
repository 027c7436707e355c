#!/usr/bin/env python3
"""The apdesc tool of two builds, the host's and a cross build run under its
emulator, gives byte-identical answers: the same output, error output and
exit status for a fixed set of commands, and the same files written.

    cross_arch.py HOST_BUILD CROSS_BUILD [JOBS]

The commands are read-only ones over every model, controller and AP model of
the catalogue and over a fresh simulated AP of every model with a hardware
definition, and sequences of writes into fresh simulated APs. Each group of
commands runs first with the host's tool and then with the cross build's, in
the same directory, so that paths in the output agree too. Both builds' test
lists are compared as well: a test name must not depend on the build.

Transcripts and, for a group that differs, both sets of files are kept under
CROSS_BUILD/golden.
"""
import concurrent.futures
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

TIMEOUT = 120
# Wall-clock time, the one thing two runs cannot share, is compared in form
# only: the ctime stamps that start the lines of these files ...
WALL_CLOCK_FILES = {"ap/flash/config/.cc_trail"}
CTIME_STAMP = re.compile(rb"^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: ",
                         re.MULTILINE)
# ... and the UTC stamps of the unit's history (the entries are named and
# ordered by generation, so only the stamps in listings and in the entries'
# headers differ), which become <time>.
UTC_STAMP = re.compile(rb"[0-9]{8}T[0-9]{6}Z")
HISTORY_DIR = "ap/flash/config/apdesc/"


def without_history_times(transcript, files):
    """The transcript and files with the history's stamps replaced."""

    def entry(rel, value):
        kind, mode, data = value
        if not (rel.startswith(HISTORY_DIR) and rel.endswith(".entry")):
            return value
        header, sep, image = data.partition(b"\n\n")
        return kind, mode, UTC_STAMP.sub(b"<time>", header) + sep + image

    return UTC_STAMP.sub(b"<time>", transcript), {rel: entry(rel, v) for rel, v in files.items()}


BUILD_KEYS = ["build_prefix", "t_build_prefix", "c_build_prefix", "f_build_prefix",
              "build_image", "build_type"]


def cache_value(build, name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        key, sep, value = line.partition("=")
        if sep and key.split(":")[0] == name:
            return value
    return ""


def emulator(build):
    """The emulator that the build's toolchain file names, if any."""
    toolchain = cache_value(build, "CMAKE_TOOLCHAIN_FILE")
    if not toolchain:
        return []
    script = build / "golden-emulator.cmake"
    script.write_text('include("${TOOLCHAIN}")\nmessage(NOTICE "${CMAKE_CROSSCOMPILING_EMULATOR}")\n')
    p = subprocess.run(["cmake", f"-DTOOLCHAIN={toolchain}", "-P", str(script)],
                       capture_output=True, text=True, check=True)
    script.unlink()
    return [a for a in p.stderr.strip().split(";") if a]


def tool_command(build):
    """The tool of a build, behind the build's emulator if it has one."""
    return emulator(build) + [str(build / "tools" / "apdesc" / "apdesc")]


def clean_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith("APDESC_")}
    env["LC_ALL"] = "C"
    env["TZ"] = "UTC0"
    return env


def run(tool, args, cwd):
    p = subprocess.run(tool + args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       env=clean_env(), timeout=TIMEOUT)
    return p.stdout, p.stderr, p.returncode


def catalogue(host):
    """Names of the models, hardware models, controllers and AP models."""
    tool = tool_command(host)

    def listing(*args):
        out, err, code = run(tool, list(args) + ["--json"], host)
        if code != 0:
            sys.exit(f"golden: apdesc {' '.join(args)} failed: {err.decode(errors='replace')}")
        return json.loads(out)

    names = [m["name"] for m in listing("models")["models"]]
    hardware = [m["name"] for m in listing("models", "--hw")["models"]]
    controllers = [c["internal_model"] for c in listing("controller")["controllers"]]
    ap_models = [a["internal_model"] for a in listing("apmodel")["ap_models"]]
    return names, hardware, controllers, ap_models


def chunks(commands, size):
    return [commands[i:i + size] for i in range(0, len(commands), size)]


def plan(host):
    """(group name, commands) in a fixed order; each group runs in a fresh
    directory with --root ap, its commands in turn."""
    names, hardware, controllers, ap_models = catalogue(host)
    groups = []
    # The catalogue, read only.
    listings = [["--help-all"], ["models"], ["models", "--hw"], ["models", "--json"],
                ["models", "--hw", "--json"], ["controller"], ["controller", "--json"],
                ["apmodel"], ["apmodel", "--json"], ["regdomain", "list"],
                ["regdomain", "--json", "list"], ["inventory", "types"],
                ["show", "NO-SUCH-MODEL"], ["channels", names[0]], ["controller", "no-such"],
                ["apmodel", "NO-SUCH"], ["build", controllers[0], "no_such_key"]]
    per_model = [["show", m] for m in names]
    per_model += [c for m in hardware for c in (["show", m, "--json"], ["channels", m, "--json"])]
    per_controller = [["controller", c] for c in controllers]
    per_controller += [["build", c, k] for c in controllers[:3] for k in BUILD_KEYS]
    per_ap_model = [["apmodel", a] for a in ap_models]
    for i, commands in enumerate(chunks(listings + per_model + per_controller + per_ap_model, 24)):
        groups.append((f"catalogue-{i:02d}", commands))
    # A fresh simulated AP of every model with a hardware definition, read.
    reads = [["show"], ["channels"], ["mfg"], ["mfg", "--json"], ["identity"], ["ccode", "get"],
             ["regdomain", "show"], ["inventory", "show", "mfg"], ["inventory", "dump", "mfg"],
             ["inventory", "verify", "mfg"]]
    for m in hardware:
        groups.append((f"ap-{m}", [["sim", "create", "--model", m]] + reads))
    groups.append(("ap-VN-555-variant-1",
                   [["sim", "create", "--model", "VN-555", "--variant", "1"]] + reads))
    # Writes into a fresh TLV AP: country code, regulatory domain and
    # inventory edits, between the partition and image files.
    groups.append(("writes-tlv", [
        ["sim", "create", "--model", "VN-505", "--serial", "VN5050042", "--mac",
         "02:56:4e:00:47:2a", "--eirp", "23:26", "--service-tag", "ST-50542"],
        ["ccode", "get"],
        ["show", "--json"],
        ["channels", "--json"],
        ["identity", "--json"],
        ["ccode", "set", "US", "-v"],
        ["ccode", "--json", "get"],
        ["ccode", "set", "US;x"],
        ["regdomain", "set", "fr", "-v"],
        ["regdomain", "show", "--dump"],
        ["regdomain", "--json", "show"],
        ["regdomain", "unrestricted", "-v"],
        ["regdomain", "show"],
        ["regdomain", "empty", "-v"],
        ["regdomain", "set", "XX"],
        ["inventory", "set", "mfg", "service-tag=ST-50599", "--add-card", "2:cpu:0", "-v"],
        ["inventory", "get", "mfg", "serial"],
        ["inventory", "get", "mfg", "2:type"],
        ["inventory", "copy", "mfg", "saved.img"],
        ["inventory", "set", "saved.img", "service-tag=S-EDITED", "0x0009=hex:0102fe",
         "-o", "edited.img", "-v"],
        ["inventory", "set", "saved.img", "no-such-field=1"],
        ["inventory", "verify", "edited.img"],
        ["inventory", "rm", "edited.img", "--card", "2", "fips", "-n"],
        ["inventory", "rm", "edited.img", "--card", "2", "fips"],
        ["inventory", "dump", "edited.img"],
        ["inventory", "copy", "edited.img", "mfg"],
        ["mfg"],
        ["mfg", "--json"],
        ["ccode", "get"],
        ["ccode", "set", "DE"],
        ["ccode", "erase", "-v"],
        ["ccode", "get"],
        ["inventory", "history", "--json"],
        ["inventory", "restore"],
        ["inventory", "restore"],
        ["inventory", "history"],
        ["mfg"],
        ["inventory", "restore", "--to", "2"],
        ["ccode", "set", "US"],
        ["inventory", "set", "mfg", "serial=VN5059999"],
        ["inventory", "set", "mfg", "serial=VN5059999", "--force"],
        ["inventory", "get", "mfg", "serial"],
        ["ccode", "get"],
        ["inventory", "backups", "--json"],
        ["show"],
    ]))
    # Writes into a fresh AP with the legacy record (its layout has no
    # partition for the country code record, so those writes fail).
    groups.append(("writes-legacy", [
        ["sim", "create", "--model", "REFBRD-A", "--serial", "RB0640007"],
        ["ccode", "get"],
        ["ccode", "set", "DE", "-v"],
        ["ccode", "get"],
        ["regdomain", "set", "us", "-v"],
        ["regdomain", "show", "--dump"],
        ["mfg"],
        ["mfg", "--json"],
        ["inventory", "show", "mfg"],
        ["ccode", "erase"],
        ["ccode", "get"],
    ]))
    return groups


def run_group(tool, directory, commands):
    """The transcript of one group's commands in a fresh directory."""
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    transcript = bytearray()
    for args in commands:
        out, err, code = run(tool, ["--root", "ap"] + args, directory)
        transcript += b"$ apdesc " + " ".join(args).encode() + b"\n" + out
        transcript += b"--- stderr\n" + err + b"--- exit " + str(code).encode() + b"\n"
    return bytes(transcript)


def tree(directory):
    """Every file under directory: relative path -> (kind, mode, contents)."""
    files = {}
    for path in sorted(directory.rglob("*")):
        rel = str(path.relative_to(directory))
        st = path.lstat()
        if path.is_symlink():
            files[rel] = ("link", 0, os.readlink(path).encode())
        elif path.is_dir():
            files[rel] = ("dir", st.st_mode & 0o7777, b"")
        else:
            data = path.read_bytes()
            if rel in WALL_CLOCK_FILES:
                data = CTIME_STAMP.sub(b"<time>: ", data)
            files[rel] = ("file", st.st_mode & 0o7777, data)
    return files


def tree_differences(a, b):
    """Lines naming each file that differs between two trees."""
    lines = []
    for rel in sorted(set(a) | set(b)):
        if rel not in a or rel not in b:
            lines.append(f"  {rel}: only in the {'host' if rel in a else 'cross'} build's files")
        elif a[rel][:2] != b[rel][:2]:
            lines.append(f"  {rel}: {a[rel][:2]} against {b[rel][:2]}")
        elif a[rel][2] != b[rel][2]:
            x, y = a[rel][2], b[rel][2]
            first = next((i for i in range(min(len(x), len(y))) if x[i] != y[i]), min(len(x), len(y)))
            lines.append(f"  {rel}: {len(x)} against {len(y)} bytes, first difference at offset {first}")
    return lines


def check_group(host_tool, cross_tool, work, name, commands):
    """None when both builds agree, else what differs."""
    directory = work / "run" / name
    host_text = run_group(host_tool, directory, commands)
    host_files = tree(directory)
    kept = work / "host-files" / name
    shutil.rmtree(kept, ignore_errors=True)
    kept.parent.mkdir(parents=True, exist_ok=True)
    directory.rename(kept)
    cross_text = run_group(cross_tool, directory, commands)
    cross_files = tree(directory)
    host_text, host_files = without_history_times(host_text, host_files)
    cross_text, cross_files = without_history_times(cross_text, cross_files)
    problems = []
    if host_text != cross_text:
        diff = difflib.unified_diff(host_text.decode(errors="replace").splitlines(),
                                    cross_text.decode(errors="replace").splitlines(),
                                    "host", "cross", lineterm="", n=2)
        problems += ["  " + line for line in list(diff)[:40]]
    problems += tree_differences(host_files, cross_files)
    if not problems:
        shutil.rmtree(kept)
        shutil.rmtree(directory)
    return host_text, cross_text, problems


def test_list(build):
    p = subprocess.run(["ctest", "--test-dir", str(build), "-N"], capture_output=True, text=True,
                       check=True)
    prefix = "Test"
    return sorted(line.split(":", 1)[1].strip() for line in p.stdout.splitlines()
                  if line.strip().startswith(prefix) and "#" in line.split(":", 1)[0])


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    host, cross = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    jobs = int(sys.argv[3]) if len(sys.argv) == 4 else os.cpu_count() or 2
    host_tool, cross_tool = tool_command(host), tool_command(cross)
    work = cross / "golden"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    groups = plan(host)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda g: check_group(host_tool, cross_tool, work, *g), groups))
    with open(work / "host.txt", "wb") as h, open(work / "cross.txt", "wb") as c:
        for (name, commands), (host_text, cross_text, problems) in zip(groups, results):
            h.write(f"=== {name}\n".encode() + host_text)
            c.write(f"=== {name}\n".encode() + cross_text)
            if problems:
                failed.append(name)
                print(f"golden: {name} differs (files kept under {work}):")
                print("\n".join(problems))
    host_tests, cross_tests = test_list(host), test_list(cross)
    if host_tests != cross_tests:
        failed.append("test list")
        print("golden: the builds' test lists differ:")
        diff = difflib.unified_diff(host_tests, cross_tests, "host", "cross", lineterm="", n=0)
        print("\n".join("  " + line for line in list(diff)[:40]))
    for d in ("run", "host-files"):
        if not failed and (work / d).is_dir():
            shutil.rmtree(work / d)
    commands = sum(len(c) for _, c in groups)
    print(f"golden: {commands} commands in {len(groups)} groups and {len(host_tests)} test names "
          f"compared between {host.name} and {cross.name}")
    print(f"golden: {len(groups) + 1 - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
