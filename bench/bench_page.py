#!/usr/bin/env python3
"""Writes the benchmarks page from its template and the figures of a scripts/bench.sh run.

  bench_page.py --template FILE --page FILE --results DIR

The template is Markdown with one line "@figures NAME@" for each benchmark. DIR holds, for each
benchmark the run measured, NAME.out (what the program printed) and NAME.meta (one line: when, at
which commit, on what machine, under what load). A benchmark the run did not measure keeps the
figures the page already has for it, markers and all; one that no run has measured yet says so.
"""
import argparse
import os
import re
import sys

MARK = re.compile(r"^@figures ([a-z0-9-]+)@$")
# What the port-80 wrapper says about its own set-up, which is no figure: the namespace and server a
# run got, and a process it looked at that ended before it could be named.
NOISE = re.compile(r"^\s*(port80-run: |\S*port80-run\.sh: line \d+: /proc/\d+/comm: No such file)")


def without_noise(lines):
    return [line for line in lines if not NOISE.match(line)]


def block_markers(name):
    return "<!-- figures of %s: begin -->" % name, "<!-- figures of %s: end -->" % name


def kept_blocks(page_text):
    """The figure blocks of an earlier page, by name, markers included."""
    blocks = {}
    for match in re.finditer(r"<!-- figures of ([a-z0-9-]+): begin -->.*?<!-- figures of \1: end -->",
                             page_text, re.S):
        blocks[match.group(1)] = "\n".join(without_noise(match.group(0).split("\n")))
    return blocks


def measured_block(name, output, meta):
    begin, end = block_markers(name)
    lines = without_noise([line.rstrip() for line in output.splitlines()])
    while lines and not lines[0]:
        lines.pop(0)
    while lines and not lines[-1]:
        lines.pop()
    figures = "\n".join(("    " + line) if line else "" for line in lines)
    return "%s\n%s\n\n%s\n%s" % (begin, meta.strip(), figures, end)


def unmeasured_block(name):
    begin, end = block_markers(name)
    return "%s\nNot measured yet: `scripts/bench.sh --only=%s`.\n%s" % (begin, name, end)


def render(template, earlier_page, results):
    kept = kept_blocks(earlier_page)
    out = []
    for line in template.splitlines():
        match = MARK.match(line.strip())
        if not match:
            out.append(line)
            continue
        name = match.group(1)
        if name in results:
            out.append(measured_block(name, *results[name]))
        else:
            out.append(kept.get(name, unmeasured_block(name)))
    return "\n".join(out) + "\n"


def read_results(folder):
    results = {}
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".out"):
            continue
        name = entry[:-4]
        with open(os.path.join(folder, entry), encoding="utf-8", errors="replace") as f:
            output = f.read()
        meta_path = os.path.join(folder, name + ".meta")
        meta = ""
        if os.path.exists(meta_path):
            with open(meta_path, encoding="utf-8") as f:
                meta = f.read()
        results[name] = (output, meta)
    return results


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--template", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--results", required=True)
    args = parser.parse_args(argv)
    with open(args.template, encoding="utf-8") as f:
        template = f.read()
    names = [m.group(1) for m in (MARK.match(l.strip()) for l in template.splitlines()) if m]
    results = read_results(args.results)
    unknown = sorted(set(results) - set(names))
    if unknown:
        sys.exit("the template has no place for: %s" % ", ".join(unknown))
    earlier = ""
    if os.path.exists(args.page):
        with open(args.page, encoding="utf-8") as f:
            earlier = f.read()
    page = render(template, earlier, results)
    with open(args.page + ".new", "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(args.page + ".new", args.page)
    print("wrote %s (%s measured; %s kept from the earlier page)" %
          (args.page, ", ".join(n for n in names if n in results) or "nothing",
           ", ".join(n for n in names if n not in results) or "nothing"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
