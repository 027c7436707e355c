#!/usr/bin/env python3
"""Runs every apdesc command with --json against simulated APs of its own and
validates each document against docs/apdesc.schema.json (the entry of $defs
that the case names). Exit 0 when every document matches.

    json_schema_test.py TOOL SCHEMA SCRATCH_DIR [EMULATOR]

EMULATOR is the cross build's emulator command, its words joined by "|".
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema

tool, schema_path, scratch = sys.argv[1:4]
emulator = [w for w in (sys.argv[4] if len(sys.argv) > 4 else "").split("|") if w]

with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
validator_class = jsonschema.validators.validator_for(schema)
validator_class.check_schema(schema)

os.makedirs(scratch, exist_ok=True)
work = tempfile.mkdtemp(prefix="json-schema-", dir=scratch)
failures = []
checked = 0


def run(root, args, status=0, stdin=None):
    """The tool's document for `args` (with --json in front), or None."""
    cmd = emulator + [tool, "--root", root, "--json"] + args
    p = subprocess.run(cmd, stdin=stdin or subprocess.DEVNULL, capture_output=True, timeout=120)
    what = " ".join(["apdesc", "--json"] + args)
    if p.returncode != status:
        failures.append(f"{what}: exit {p.returncode}, expected {status}: {p.stderr.decode()!r}")
        return None
    try:
        return json.loads(p.stdout)
    except ValueError as e:
        failures.append(f"{what}: not one JSON document ({e}): {p.stdout[:200]!r}")
        return None


def check(root, args, entry, status=0, stdin=None):
    global checked
    doc = run(root, args, status, stdin)
    if doc is None:
        return None
    what = " ".join(["apdesc", "--json"] + args)
    if next(iter(doc), None) != "schema":
        failures.append(f"{what}: the first member is not \"schema\"")
    one = {"$ref": "#/$defs/" + entry, "$defs": schema["$defs"]}
    errors = sorted(validator_class(one).iter_errors(doc), key=lambda e: list(e.path))
    for e in errors[:5]:
        failures.append(f"{what}: {entry}: /{'/'.join(map(str, e.path))}: {e.message[:300]}")
    checked += 1
    return doc


try:
    ap = os.path.join(work, "vn505")
    legacy = os.path.join(work, "refbrd")
    check(ap, ["sim", "create", ap, "--model", "VN-505", "--country", "US",
               "--regdomain", "JP3"], "sim_create")
    check(legacy, ["sim", "create", legacy, "--model", "REFBRD-A"], "sim_create")
    img = os.path.join(work, "img.bin")

    cases = [
        (ap, ["models"], "models"),
        (ap, ["models", "--hw"], "models"),
        (ap, ["show"], "show"),
        (ap, ["show", "VN-303"], "show"),
        (ap, ["show", "REFBRD-B"], "show"),
        (ap, ["channels", "VN-505"], "channels"),
        (ap, ["check"], "check"),
        (ap, ["check", "vn-505"], "check"),
        (ap, ["mfg"], "mfg"),
        (legacy, ["mfg"], "mfg"),
        (ap, ["mfg", "get", "serial", "max-eirp", "fips-sku", "ccode"], "mfg_get"),
        (legacy, ["mfg", "get", "serial", "assembly", "--default", "-"], "mfg_get"),
        (ap, ["ccode", "get"], "ccode"),
        (ap, ["ccode"], "ccode"),
        (ap, ["regdomain"], "regdomain"),
        (ap, ["regdomain", "show"], "regdomain"),
        (ap, ["regdomain", "list"], "countries"),
        (ap, ["identity"], "identity"),
        (os.path.join(work, "none"), ["identity"], "identity"),
        (ap, ["controller"], "controllers"),
        (ap, ["controller", "c3200"], "controller"),
        (ap, ["apmodel"], "ap_models"),
        (ap, ["apmodel", "VN-505"], "ap_model"),
        (ap, ["build", "c3200", "build_image"], "build"),
        (ap, ["inventory", "show", "mfg"], "inventory"),
        (ap, ["inventory", "dump", "mfg"], "inventory"),
        (ap, ["inventory", "get", "mfg", "wired-mac"], "inventory_get"),
        (ap, ["inventory", "get", "mfg", "assembly"], "inventory_get"),
        (ap, ["inventory", "verify", "mfg"], "verify"),
        (ap, ["inventory", "types"], "types"),
        (ap, ["inventory", "copy", "mfg", img], "write"),
        (ap, ["inventory", "set", img, "fips=yes", "--add-card", "2:radio:0",
              "2:wireless-mac-count=4", "2:radio-5g-sn=hex:5235"], "write"),
        (ap, ["inventory", "set", "mfg", "fips=yes", "--dry-run"], "write"),
        (ap, ["inventory", "rm", img, "2:radio-5g-sn"], "write"),
        (ap, ["inventory", "show", img], "inventory"),
        (ap, ["ccode", "set", "de"], "ccode"),
        (ap, ["regdomain", "set", "us"], "regdomain_write"),
        (ap, ["regdomain", "unrestricted"], "regdomain_write"),
        (ap, ["regdomain", "empty"], "regdomain_write"),
        (ap, ["ccode", "erase"], "ccode"),
    ]
    for root, args, entry in cases:
        check(root, args, entry)

    # Writers that need input or a prepared unit.
    script = os.path.join(work, "unit.txt")
    with open(script, "w", encoding="ascii") as f:
        f.write("# one unit\r\nserial=VN0710009\r\n1:assembly=2010071-09\r\n")
    check(ap, ["inventory", "set", "mfg", "--script", script, "--force"], "write")
    with open(script, "rb") as f:
        check(ap, ["inventory", "set", "mfg", "--script", "-", "--dry-run", "--force"], "write",
              stdin=f)
    check(ap, ["inventory", "history"], "history")
    check(ap, ["inventory", "backups"], "history")
    check(ap, ["inventory", "restore", "--force"], "write")
    check(ap, ["inventory", "restore", "--to", "1", "--force"], "write")

    # Blank flash: init and provision.
    check(ap, ["inventory", "init", "mfg", "--force", "serial=VN0710011",
               "wired-mac=02:56:4e:00:47:11"], "write")
    check(ap, ["provision", "--force", "serial=VN0710012", "wired-mac=02:56:4e:00:47:12",
               "--country", "jp3"], "provision")
    check(legacy, ["provision", "serial=VN3", "wired-mac=02:56:4e:00:00:0b"], "provision")

    # Documents of units that are not healthy still match, with exit 1.
    # A record that does not verify against the serial number.
    check(ap, ["inventory", "set", "mfg", "country=CCODE-US-" + "0" * 40, "--force"], "write")
    check(ap, ["ccode", "get"], "ccode", status=1)
    doc = check(ap, ["mfg"], "mfg", status=1)
    check(legacy, ["mfg", "get", "assembly"], "mfg_get", status=1)
    # The magic of the image in "mfg" erased: no header decodes.
    with open(os.path.join(ap, "dev", "mtd0"), "r+b") as f:
        f.seek(doc["partition"]["offset"] if doc else 0)
        f.write(b"\xff\xff\xff\xff")
    check(ap, ["inventory", "verify", "mfg"], "verify", status=1)
    check(ap, ["mfg"], "mfg", status=1)
    # Failures that say why.
    for args, entry in ((["ccode", "get"], "ccode"), (["mfg", "get", "serial"], "mfg_get")):
        doc = check(ap, args, entry, status=1)
        if doc is not None and "problem" not in doc:
            failures.append(f"apdesc --json {' '.join(args)}: no problem member")
finally:
    shutil.rmtree(work, ignore_errors=True)

for line in failures:
    print("FAIL", line)
print(f"{checked} documents checked against {os.path.basename(schema_path)}, "
      f"{len(failures)} failures")
sys.exit(1 if failures or checked == 0 else 0)
