#!/usr/bin/python3
"""Joins the web-font subsets of one typeface into one TrueType file per weight.

A web font split for browsers ships each weight as many small WOFF2 files, each holding some
of the characters under the same family and style name. A desktop font database keeps one file
per family and style, so the subsets are joined back into one font per weight, which then holds
every character of that weight. Each joined weight is named as a style of the one family
(the subsets of the middle weights name a family of their own, "<family> Medium"), so that a
font database offers every weight under the family's name.

Usage: join-font-subsets.py SOURCE_DIR TARGET_DIR FILE_STEM FAMILY WEIGHT...
Reads SOURCE_DIR/<WEIGHT>_*.woff2 and writes TARGET_DIR/<FILE_STEM>_<WEIGHT>.ttf for each weight,
each through a temporary file renamed into place.
"""

import glob
import os
import sys
from concurrent.futures import ProcessPoolExecutor

from fontTools.merge import Merger, Options


def name_as_style(font, family, style):
    """Family (name IDs 1 and 16) and style (2 and 17) in every platform's records."""
    names = font["name"]
    records = {(n.platformID, n.platEncID, n.langID) for n in names.names if n.nameID in (1, 2)}
    for platform, encoding, language in records:
        for name_id, text in ((1, family), (2, style), (16, family), (17, style)):
            names.setName(text, name_id, platform, encoding, language)


def join(source_dir, target_dir, stem, family, weight):
    parts = sorted(glob.glob(os.path.join(source_dir, weight + "_*.woff2")))
    if not parts:
        raise SystemExit(f"no {weight} subsets in {source_dir}")
    # Layout and vertical tables do not join across subsets; the interface sets horizontal
    # text without them.
    merger = Merger(options=Options(drop_tables=["GSUB", "GPOS", "GDEF", "vhea", "vmtx"]))
    font = merger.merge(parts)
    font.flavor = None
    name_as_style(font, family, weight)
    target = os.path.join(target_dir, f"{stem}_{weight}.ttf")
    partial = target + ".part"
    font.save(partial)
    os.chmod(partial, 0o644)
    os.replace(partial, target)
    return target


def main():
    if len(sys.argv) < 6:
        raise SystemExit(__doc__)
    source_dir, target_dir, stem, family = sys.argv[1:5]
    weights = sys.argv[5:]
    workers = max(1, min(len(weights), (os.cpu_count() or 2) // 2))
    with ProcessPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(join, source_dir, target_dir, stem, family, w) for w in weights]
        for f in futures:
            print(f.result())


if __name__ == "__main__":
    main()
