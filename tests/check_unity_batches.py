#!/usr/bin/env python3
"""Checks the unity batches of a build folder.

The sources of one batch compile as one translation unit, so what one source
declares at file scope reaches the sources after it:
- a file-local function (anonymous namespace or static) would overload a
  file-local function of one name in another source of the batch, or a
  function of that name that a header declares (an earlier source may bring
  the header, or its namespace through a using-directive, into view): a call
  could silently take the other function. Variables, types and identical
  functions of one name fail to compile; overloads do not;
- a macro that a source defines would replace that name in the sources after
  it.
Functions and macros are listed with Universal Ctags. Fails on any such name.

    check_unity_batches.py <build-folder>
"""
import collections
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^#include "(.+)"$')
# Names that test macros expand at file scope, and the overloads meant to be
# told apart by their operand types (operators, GoogleTest's PrintTo).
NOT_CHECKED = re.compile(r"^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_\w+|REGISTER_\w+|__anon\w+"
                         r"|operator\W.*|operator \S.*|PrintTo)$")
ANON_SCOPE = re.compile(r"(^|::)__anon[0-9a-f]+$")
HERE = os.path.dirname(os.path.abspath(__file__))


def ctags(kinds, fmt, files):
    out = subprocess.run(["ctags", "-x", "--languages=C++", "--language-force=C++", "--kinds-C++=" + kinds,
                          "--_xformat=" + fmt, *files], check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def batches(build):
    """(batch file, its sources) for the batches that the build files name."""
    named = set()
    for root, _, files in os.walk(build):
        for name in files:
            if name in ("build.make", "build.ninja"):
                with open(os.path.join(root, name)) as f:
                    named.update(re.findall(r"[\w.]+\.dir/Unity/unity_\w+_cxx\.cxx", f.read()))
    found = []
    for root, _, files in os.walk(build):
        if os.path.basename(root) != "Unity":
            continue
        for name in sorted(files):
            if os.path.basename(os.path.dirname(root)) + "/Unity/" + name not in named:
                continue
            path = os.path.join(root, name)
            with open(path) as f:
                sources = [m.group(1) for m in map(INCLUDE.match, f.read().splitlines()) if m]
            found.append((path, sources))
    return found


def local_functions(sources):
    """source -> names of its file-local functions."""
    names = collections.defaultdict(set)
    for parts in ctags("f", "%N\t%s\t%{C++.properties}\t%F", sources):
        if len(parts) != 4:
            continue
        name, scope, props, source = parts
        if NOT_CHECKED.match(name):
            continue
        if ANON_SCOPE.search(scope) or ("static" in props.split(",") and scope == ""):
            names[source].add(name)
    return names


def header_functions():
    """Names of the functions that the project's headers declare outside classes."""
    headers = [os.path.join(d, f) for root in (HERE, os.path.join(HERE, "..", "src"))
               for d, _, fs in os.walk(root) for f in fs if f.endswith(".h")]
    return {parts[0] for parts in ctags("fp", "%N\t%{scopeKind}", headers)
            if len(parts) == 2 and parts[1] in ("", "-", "namespace") and not NOT_CHECKED.match(parts[0])}


def macros(sources):
    """source -> names of the macros it defines."""
    names = collections.defaultdict(set)
    for parts in ctags("d", "%N\t%F", sources):
        if len(parts) == 2:
            names[parts[1]].add(parts[0])
    return names


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    all_batches = batches(sys.argv[1])
    if not all_batches:
        print("no unity batches under " + sys.argv[1], file=sys.stderr)
        return 1
    # A generated source that the build has not written yet holds nothing to check.
    sources = sorted({s for _, b in all_batches for s in b if os.path.exists(s)})
    functions = local_functions(sources)
    defined = macros(sources)
    declared = header_functions()
    texts = {}
    for s in sources:
        with open(s, errors="replace") as f:
            texts[s] = f.read()
    all_batches = [(path, [s for s in batch if s in texts]) for path, batch in all_batches]

    found = 0
    for path, batch in all_batches:
        if len(batch) < 2:
            continue
        owners = collections.defaultdict(list)
        for source in batch:
            for name in functions.get(source, ()):
                owners[name].append(source)
        for name, where in sorted(owners.items()):
            if len(where) > 1:
                found += 1
                print("%s: file-local function %s in %s" % (path, name, ", ".join(where)))
            elif name in declared:
                found += 1
                print("%s: file-local function %s in %s, and a header's function" % (path, name, where[0]))
        for i, source in enumerate(batch):
            for name in sorted(defined.get(source, ())):
                for later in batch[i + 1:]:
                    if re.search(r"\b%s\b" % re.escape(name), texts[later]):
                        found += 1
                        print("%s: macro %s of %s used in %s" % (path, name, source, later))
    print("%d batches of %d sources checked, %d names shared" % (len(all_batches), len(sources), found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
