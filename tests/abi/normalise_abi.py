#!/usr/bin/env python3
"""Rewrites an abidw dump so that its text changes only when the ABI does.

abidw writes one <abi-instr> per translation unit, each with the types that
unit uses, in the unit's order: renaming a source file or moving a function
to another file rewrites thousands of lines of an unchanged ABI. Here the
units of one address size and language become one, named by the library,
each type (by its id) and declaration kept once if an exported function or
variable reaches it, sorted by kind, name and id; what a type holds keeps its order, which is the ABI's. abidw's hash ids
are made unique in the order it meets the types (two unsigned types of one
hash swap ids when a unit moves), so each id is made anew from what the
type is: its kind, name and place, and the ids it refers to, refined.

    normalise_abi.py DUMP [OUT]     (OUT defaults to DUMP)
"""

import hashlib
import sys
import xml.etree.ElementTree as ET

REFERENCES = ("type-id", "naming-typedef-id")
# Rounds of refinement of the ids: a type's id says what it is made of down
# to this depth of references, enough for every chain of the public header.
ROUNDS = 16


def quote(value):
    return "'" + (value.replace("&", "&amp;").replace("<", "&lt;").replace("'", "&apos;")
                  .replace('"', "&quot;")) + "'"


def write(element, depth, out):
    attrs = "".join(f" {k}={quote(v)}" for k, v in element.attrib.items())
    pad = "  " * depth
    if len(element) == 0:
        out.append(f"{pad}<{element.tag}{attrs}/>")
        return
    out.append(f"{pad}<{element.tag}{attrs}>")
    for child in element:
        write(child, depth + 1, out)
    out.append(f"{pad}</{element.tag}>")


def text_of(element):
    out = []
    write(element, 0, out)
    return "\n".join(out)


def better(a, b):
    """Of two entries with one id, the full definition over a declaration."""
    if a.get("is-declaration-only") == "yes" and b.get("is-declaration-only") != "yes":
        return b
    if len(b) > len(a):
        return b
    return a


def key_of(entry):
    return entry.get("id") or entry.get("elf-symbol-id") or \
        (entry.tag, entry.get("name"), entry.get("mangled-name"))


def add_entries(entries, parent):
    """Adds parent's children to entries (key -> element, or for a namespace
    key -> (element, its entries)), each once."""
    for entry in parent:
        key = key_of(entry)
        if entry.tag == "namespace-decl":
            if key not in entries:
                entries[key] = (entry, {})
            add_entries(entries[key][1], entry)
        elif key in entries and text_of(entries[key]) != text_of(entry):
            entries[key] = better(entries[key], entry)
        else:
            entries.setdefault(key, entry)


def resort(parent):
    entries = list(parent)
    for e in entries:
        parent.remove(e)
        if e.tag == "namespace-decl":
            resort(e)
    for e in sorted(entries, key=lambda e: (e.tag, e.get("name", ""), e.get("id", ""),
                                            text_of(e))):
        parent.append(e)


def fill(parent, entries):
    """Appends the entries to parent, sorted, namespaces filled likewise."""
    built = []
    for value in entries.values():
        if isinstance(value, tuple):
            element = ET.Element(value[0].tag, dict(value[0].attrib))
            fill(element, value[1])
            built.append(element)
        else:
            built.append(value)
    for element in sorted(built, key=lambda e: (e.tag, e.get("name", ""), e.get("id", ""),
                                                 text_of(e))):
        parent.append(element)


def prune(root):
    """Drops the types no exported function or variable reaches: the ones a
    unit used inside (struct stat, a table's array type) are no part of
    the ABI, and moving such code would change the text."""
    defined = {e.get("id"): e for e in root.iter() if e.get("id")}
    reached, todo = set(), []

    def reach_from(element):
        for e in element.iter():
            for k in REFERENCES:
                ref = e.get(k)
                if ref and ref not in reached:
                    reached.add(ref)
                    todo.append(ref)

    for e in root.iter():
        if e.tag in ("function-decl", "var-decl") and e.get("elf-symbol-id"):
            reach_from(e)
    while todo:
        ref = todo.pop()
        if ref in defined:
            reach_from(defined[ref])

    def sweep(parent):
        for e in list(parent):
            if e.tag == "namespace-decl":
                sweep(e)
                if len(e) == 0:
                    parent.remove(e)
            elif not e.get("elf-symbol-id") and e.get("id") not in reached:
                parent.remove(e)

    for unit in root.iter("abi-instr"):
        sweep(unit)


def digest(text):
    return hashlib.sha1(text.encode()).hexdigest()


def canonical_ids(root):
    """Gives every element with an id one made from its content."""
    defined = {}
    place = {}

    def visit(element, path):
        name = element.get("name")
        here = path + [name] if name and element.tag in ("namespace-decl", "class-decl",
                                                            "union-decl") else path
        if element.get("id"):
            defined[element.get("id")] = element
            place[element.get("id")] = "::".join(p for p in path if p)
        for child in element:
            visit(child, here)

    visit(root, [])

    def bare(element):
        copy = ET.Element(element.tag, {k: ("" if k == "id" or k in REFERENCES else v)
                                        for k, v in element.attrib.items()})
        for child in element:
            copy.append(bare(child))
        return copy

    base, refs = {}, {}
    for old, element in defined.items():
        base[old] = digest(place[old] + "|" + text_of(bare(element)))
        refs[old] = [e.get(k) for e in element.iter() for k in REFERENCES if e.get(k)]
    sig = dict(base)
    for _ in range(ROUNDS):
        sig = {old: digest(base[old] + "".join(sig.get(r, r) for r in refs[old]))
               for old in defined}
    new, taken = {}, set()
    for old in sorted(defined, key=lambda o: (sig[o], text_of(bare(defined[o])))):
        candidate, n = sig[old][:8], 0
        while candidate in taken:
            n += 1
            candidate = f"{sig[old][:8]}-{n}"
        taken.add(candidate)
        new[old] = candidate
    for element in root.iter():
        for k in ("id",) + REFERENCES:
            if element.get(k) in new:
                element.set(k, new[element.get(k)])


def main():
    source = sys.argv[1]
    target = sys.argv[2] if len(sys.argv) > 2 else source
    corpus = ET.parse(source).getroot()
    soname = corpus.get("soname", "library")
    merged = {}   # (address size, language) -> the entries of the merged unit
    order = []
    for child in list(corpus):
        if child.tag != "abi-instr":
            continue
        group = (child.get("address-size"), child.get("language"))
        if group not in merged:
            merged[group] = {}
            order.append(group)
        add_entries(merged[group], child)
        corpus.remove(child)
    for address_size, language in order:
        unit = ET.SubElement(corpus, "abi-instr")
        unit.set("address-size", address_size)
        unit.set("path", soname)
        unit.set("language", language)
        fill(unit, merged[(address_size, language)])
    # Only what the exported names reach, ids anew, then each unit's entries
    # in order of the new ones.
    prune(corpus)
    canonical_ids(corpus)
    for unit in corpus.iter("abi-instr"):
        resort(unit)
    out = []
    write(corpus, 0, out)
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
