#!/usr/bin/env python3
"""Checks two rules of the tree: no folder of the product includes a header from a folder
above it, and every .cpp (tests and benchmarks too) opens with a line of purpose.

The layer order is the one the top CMakeLists.txt links in, lowest first; pack/ and engine/
stand side by side and include neither each other. Prints every breach and exits 1 when
there is one.

    scripts/check_layers.py [SOURCE-DIR]
"""
import pathlib
import re
import sys

LAYERS = [["platform"], ["common"], ["codec"], ["engine", "pack"], ["ui"], ["shell"], ["tools"]]
RANK = {folder: i for i, row in enumerate(LAYERS) for folder in row}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    bad = 0
    for folder, rank in RANK.items():
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                if target in RANK and target != folder and RANK[target] >= rank:
                    print(f"{path.relative_to(root)}: includes from {target}/, a layer not below {folder}/")
                    bad += 1
    for folder in list(RANK) + ["tests", "bench"]:
        for path in sorted((root / folder).rglob("*.cpp")):
            if not path.read_text(errors="replace").startswith("//"):
                print(f"{path.relative_to(root)}: does not open with a line of purpose")
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
