#!/usr/bin/env python3
"""Checks that folders in src/ include only their own layer or lower ones.

Layers, lowest first: shared < core < model < device < state < ui < pages < app.
Inside pages, the screen folders must not include each other in a cycle.
The logic layers (built as ostrilo_logic, run without a screen) must not
include Qt Widgets headers.

Usage: check-layers.py [SRC_DIR] [--widgets-dir DIR]
Exits non-zero and names every offending file and include.
"""

import argparse
import os
import re
import sys

LAYERS = ["shared", "core", "model", "device", "state", "ui", "pages", "app"]
RANK = {name: i for i, name in enumerate(LAYERS)}
LOGIC_LAYERS = {"shared", "core", "model", "device", "state"}
PAGES_ROOT = "pages (top)"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def find_cycles(graph):
    """Returns each strongly connected component with more than one node."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                result.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return result


def pages_part(rel_parts):
    """The pages subfolder of a path below src/pages, or the pages top level."""
    return rel_parts[1] if len(rel_parts) > 2 else PAGES_ROOT


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("src", nargs="?", default=os.path.join(here, "..", "src"))
    parser.add_argument("--widgets-dir", help="the QtWidgets include folder; its header "
                        "names are refused in the logic layers")
    args = parser.parse_args()
    src = os.path.normpath(args.src)

    widget_headers = set()
    if args.widgets_dir and os.path.isdir(args.widgets_dir):
        widget_headers = {n for n in os.listdir(args.widgets_dir) if n.startswith("Q")}

    errors = []
    checked = 0
    per_layer = {name: [0, 0] for name in LAYERS}  # files, includes checked
    pages_edges = {}  # (from, to) -> first "file:line" seen

    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            parts = rel.split(os.sep)
            layer = parts[0] if len(parts) > 1 else None
            if layer not in RANK:
                errors.append(f"src/{rel}: lies outside the known layer folders "
                              f"({', '.join(LAYERS)})")
                continue
            per_layer[layer][0] += 1
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    bracket, target = m.groups()
                    where = f"src/{rel}:{lineno}"
                    if bracket == "<":
                        header = target.split("/")[-1]
                        if layer in LOGIC_LAYERS and (target.startswith("QtWidgets/")
                                                      or header in widget_headers):
                            errors.append(f'{where}: includes <{target}>, a Qt Widgets header; '
                                          f"{layer} is built into ostrilo_logic, which has no "
                                          "widgets")
                        # Project headers are included with quotes; an angle include
                        # of one is still checked below.
                        if not os.path.isfile(os.path.join(src, target)):
                            continue
                    tparts = target.split("/")
                    if len(tparts) < 2:
                        continue  # a file next to this one
                    tlayer = tparts[0]
                    if tlayer not in RANK:
                        continue  # moc output and other generated files
                    checked += 1
                    per_layer[layer][1] += 1
                    if RANK[tlayer] > RANK[layer]:
                        errors.append(f'{where}: includes "{target}": {layer} (layer '
                                      f"{RANK[layer] + 1}) must not include the higher "
                                      f"layer {tlayer} (layer {RANK[tlayer] + 1})")
                    if layer == "pages" and tlayer == "pages":
                        a, b = pages_part(parts), pages_part(tparts)
                        if a != b:
                            pages_edges.setdefault((a, b), where)

    graph = {}
    for a, b in pages_edges:
        graph.setdefault(a, set()).add(b)
    for cycle in find_cycles(graph):
        links = [f"  {a} -> {b} (first at {pages_edges[(a, b)]})"
                 for (a, b) in sorted(pages_edges) if a in cycle and b in cycle]
        errors.append("src/pages: these folders include each other in a cycle: "
                      + ", ".join(cycle) + "\n" + "\n".join(links))

    if errors:
        print(f"Layer check failed ({len(errors)} problem(s)):", file=sys.stderr)
        for e in errors:
            print(e, file=sys.stderr)
        print("Layers, lowest first: " + " < ".join(LAYERS)
              + ". A folder may include its own layer and lower ones.", file=sys.stderr)
        return 1

    print("Layer check passed. Layers, lowest first:")
    print(f"  {'#':>2}  {'folder':<8} {'files':>5} {'includes':>8}")
    for name in LAYERS:
        files, includes = per_layer[name]
        print(f"  {RANK[name] + 1:>2}  {name:<8} {files:>5} {includes:>8}")
    print(f"{checked} project includes checked; {len(pages_edges)} links between "
          "pages folders, no cycle.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
