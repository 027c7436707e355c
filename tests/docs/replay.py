#!/usr/bin/env python3
"""Replays the transcripts of a document against the built tool.

A transcript is a fenced block with no info string whose first line starts
with "$ ". Each "$ " line is a command; the lines up to the next command are
what it prints, standard output and standard error together (blank lines
that end a command's output are not compared). The commands of all of a
document's transcripts run in order in one bash session, in a fresh scratch
directory that stands for the top of the source tree, with the tool under
test first on PATH as `apdesc`. Besides:

- An HTML comment that starts "<!-- replay:" holds setup commands the
  document does not show, run (their output unchecked) where it stands.
- "$ cat FILE" of a file that does not exist yet writes FILE with the lines
  shown: the document shows a file it then uses.
- Before comparing, both sides are masked: the scratch directory's path
  ("/.../build/line" reads "build/line"); UTC stamps such as
  20261224T151810Z with the suffix of a second backup in the same second
  (-1), and in the output of a command that shows one, the width of the
  spaces between columns; the line bash prints for a process it saw killed ("Killed", as
  an interactive shell prints it).

    replay.py DOC SCRATCH TOOL [EMULATOR]

Exits 1 with a diff for each command whose output differs from the document.
"""

import difflib
import os
import re
import shlex
import shutil
import subprocess
import sys

MARK = "@@replay-step-{}@@"


def parse(doc):
    """The document's steps: ("setup", text, line) or ("run", command, expected, line)."""
    steps = []
    lines = open(doc, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("<!-- replay:"):
            body = [line[len("<!-- replay:"):]]
            while "-->" not in body[-1]:
                i += 1
                body.append(lines[i])
            body[-1] = body[-1].split("-->")[0]
            steps.append(("setup", "\n".join(body).strip(), i + 1))
        elif line == "```" and i + 1 < len(lines) and lines[i + 1].startswith("$ "):
            i += 1
            current = None
            while lines[i] != "```":
                if lines[i].startswith("$ "):
                    current = ["run", lines[i][2:], [], i + 1]
                    steps.append(current)
                else:
                    current[2].append(lines[i])
                i += 1
        i += 1
    return steps


def mask(text, scratch):
    text = text.replace(scratch + "/", "").replace(scratch, ".")
    # A backup made in the same second as another takes a suffix (-1, -2, ...).
    text = re.sub(r"\b\d{8}T\d{6}Z(-\d+)?\b", "<UTC time>", text)
    text = re.sub(r"^bash: line \d+: +\d+ Killed .*$", "Killed", text, flags=re.M)
    return text


def columns_apart(lines):
    return [re.sub(r"(?<=\S)  +(?=\S)", "  ", line) for line in lines]


def trimmed(lines):
    while lines and lines[-1] == "":
        lines = lines[:-1]
    return lines


def main():
    doc, scratch, tool = sys.argv[1:4]
    tool = os.path.abspath(tool)
    emulator = sys.argv[4].replace("|", " ") if len(sys.argv) > 4 else ""
    scratch = os.path.realpath(scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    bindir = os.path.join(scratch, ".replay-bin")
    top = os.path.join(scratch, "top")
    os.makedirs(bindir)
    os.makedirs(top)
    with open(os.path.join(bindir, "apdesc"), "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\nexec {emulator} {shlex.quote(tool)} \"$@\"\n")
    os.chmod(os.path.join(bindir, "apdesc"), 0o755)

    steps = parse(doc)
    script = ["exec 2>&1"]
    for n, step in enumerate(steps):
        if step[0] == "setup":
            script += ["{", step[1], "} > /dev/null 2>&1"]
            continue
        command, expected = step[1], step[2]
        script.append(f"printf '\\n{MARK.format(n)}\\n'")
        words = command.split()
        if len(words) == 2 and words[0] == "cat":
            # The document shows a file that it uses: written when absent.
            shown = "".join(e + "\n" for e in trimmed(expected))
            script.append(f"[ -e {words[1]} ] || printf %s {shlex.quote(shown)} > {words[1]}")
        script.append(command)
    script.append(f"printf '\\n{MARK.format('end')}\\n'")

    env = {k: v for k, v in os.environ.items() if not k.startswith("APDESC_")}
    env.update(PATH=bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin"), LC_ALL="C",
               TZ="UTC", HOME=scratch)
    run = subprocess.run(["bash", "-s"], input="\n".join(script) + "\n", cwd=top, env=env,
                         stdout=subprocess.PIPE, text=True, errors="replace", timeout=600,
                         check=False)
    out = run.stdout
    top_masked = top
    failures = 0
    ran = 0
    for n, step in enumerate(steps):
        if step[0] != "run":
            continue
        ran += 1
        start = out.find("\n" + MARK.format(n) + "\n")
        if start < 0:
            print(f"{doc}:{step[3]}: the replay never reached `{step[1]}`")
            failures += 1
            break
        body = out[start + len(MARK.format(n)) + 2:]
        end = body.find("\n@@replay-step-")
        body = body[:end] if end >= 0 else body
        got = trimmed(mask(body, top_masked).split("\n"))
        want = trimmed([mask(e, top_masked) for e in step[2]])
        # A table that lists masked names has columns as wide as the clock
        # made them (a -1 suffix or none): its columns are compared two
        # spaces apart, the header's too.
        if any("<UTC time>" in line for line in got + want):
            got, want = columns_apart(got), columns_apart(want)
        if got != want:
            failures += 1
            print(f"{doc}:{step[3]}: `{step[1]}` printed otherwise than the document shows:")
            for d in difflib.unified_diff(want, got, "document", "tool", lineterm="", n=2):
                print("  " + d)
    if failures:
        print(f"{failures} of {ran} commands of {os.path.basename(doc)} differ from the tool "
              f"(scratch: {top})")
        return 1
    print(f"{ran} commands of {os.path.basename(doc)} replayed as the document shows them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
