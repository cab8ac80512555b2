#!/usr/bin/env python3
"""Writes the CMake source lists from the tree: run it after adding, moving or removing a
source file, then review the diff. The lists are explicit (no globs); scripts/check-sources.sh
fails when a file is in none of them.

- app/features/<room>/CMakeLists.txt and app/screen/<room>/CMakeLists.txt: the room's files,
  with the rooms it includes as DEPENDS, in the order of scripts/check-includes.sh.
- app/CMakeLists.txt: core/ and main/ sources and the rooms' add_subdirectory lines.
- tests/CMakeLists.txt: one terrakit_test_program per folder of *_test.cpp files, the support
  library and the folders' extra.cmake files; bench/CMakeLists.txt: the benchmarks likewise.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.chdir(ROOT)


def room_order():
    text = open('scripts/check-includes.sh', encoding='utf-8').read()
    block = re.search(r'^ORDER=\((.*?)^\)', text, re.S | re.M).group(1)
    return [w for line in block.splitlines() for w in line.split('#')[0].split()]


def tier(rel):
    """The room of a path below app/: "features/x/..." is room x, "screen/x/..." screen/x."""
    parts = rel.split('/')
    return 'screen/' + parts[1] if parts[0] == 'screen' else parts[1]


def files_under(folder, exts, recursive=True):
    found = []
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        if not recursive and dirpath != folder:
            continue
        for name in filenames:
            if name.endswith(exts):
                found.append(os.path.relpath(os.path.join(dirpath, name), folder))
    return sorted(found)


def replace_block(text, start_pat, end_pat, body, path):
    m = re.search(start_pat, text, re.S | re.M)
    if not m:
        sys.exit(f'update-source-lists: no "{start_pat}" in {path}')
    e = re.compile(end_pat, re.S | re.M).search(text, m.end())
    if not e:
        sys.exit(f'update-source-lists: no end "{end_pat}" in {path}')
    return text[:m.end()] + body + text[e.start():]


def write(path, text):
    old = open(path, encoding='utf-8').read() if os.path.exists(path) else None
    if old != text:
        open(path, 'w', encoding='utf-8').write(text)
        print('wrote', path)


order = room_order()
rank = {t: i for i, t in enumerate(order)}
sources, depends = {}, {}
for top in ('features', 'screen'):
    for rel in files_under('app/' + top, ('.cpp', '.h')):
        rel = top + '/' + rel
        t = tier(rel)
        if t not in rank:
            sys.exit(f'update-source-lists: app/{rel} has no place in scripts/check-includes.sh')
        sources.setdefault(t, []).append(rel)
        for line in open(os.path.join('app', rel), encoding='utf-8'):
            m = re.match(r'#include "((?:features|screen)/[^"]+)"', line)
            if m and tier(m.group(1)) != t:
                depends.setdefault(t, set()).add(tier(m.group(1)))

rooms = sorted(sources, key=lambda r: rank[r])
for t in rooms:
    folder = t if t.startswith('screen/') else 'features/' + t
    name = t.split('/')[-1]
    kind = name + " room's work on the hub" if t.startswith('screen/') else name + ' room'
    out = [f'# The {kind}. Sources are listed (scripts/update-source-lists.py writes them).']
    out.append(f'terrakit_room({t}')
    deps = sorted(depends.get(t, ()), key=lambda d: rank.get(d, -1))
    if deps:
        out.append('  DEPENDS ' + ' '.join(deps))
    out.append('  SOURCES')
    out += ['    ' + os.path.relpath(f, folder) for f in sources[t]]
    out[-1] += ')'
    write(f'app/{folder}/CMakeLists.txt', '\n'.join(out) + '\n')

path = 'app/CMakeLists.txt'
text = open(path, encoding='utf-8').read()
for lib, folder in (('app_core', 'core'), ('app_main', 'main')):
    listed = ''.join(f'\n  {folder}/{f}' for f in files_under(f'app/{folder}', ('.cpp', '.h')))
    text = replace_block(text, rf'^add_library\({lib} OBJECT', r'\)\n', listed, path)
subdirs = ''.join(f'add_subdirectory({r if r.startswith("screen/") else "features/" + r})\n'
                  for r in rooms)
text = replace_block(text, r'^# The rooms, from the models up.*?\n', r'^get_property\(ROOM_TARGETS',
                     subdirs, path)
write(path, text)

path = 'tests/CMakeLists.txt'
text = open(path, encoding='utf-8').read()
support = ''.join(f'\n  support/{f}' for f in files_under('tests/support', ('.cpp', '.h'), False))
text = replace_block(text, r'^add_library\(terrakit_test_support STATIC', r'\)\n', support, path)
programs = []
for dirpath, dirnames, filenames in sorted(os.walk('tests')):
    if any(f.endswith('_test.cpp') for f in filenames):
        d = os.path.relpath(dirpath, 'tests')
        names = sorted(f for f in filenames if f.endswith(('.cpp', '.h')))
        programs.append(f'terrakit_test_program({d}\n' +
                        '\n'.join(f'  {d}/{f}' for f in names) + ')\n')
text = replace_block(text, r'^endfunction\(\)\n\n', r'^\n# Folders that need their own targets',
                     ''.join(programs), path)
extras = [os.path.relpath(os.path.join(dp, 'extra.cmake'), 'tests')
          for dp, dn, fn in sorted(os.walk('tests')) if 'extra.cmake' in fn]
text = replace_block(text, r'^# Folders that need their own targets.*?\n', r'\Z',
                     ''.join(f'include({x})\n' for x in extras), path)
write(path, text)

path = 'bench/CMakeLists.txt'
text = open(path, encoding='utf-8').read()
benches = [f for f in files_under('bench', ('_bench.cpp',))]
text = replace_block(text, r'^set\(BENCH_FILES', r'\)\n', ''.join(f'\n  {b}' for b in benches), path)
extras = [os.path.relpath(os.path.join(dp, 'extra.cmake'), 'bench')
          for dp, dn, fn in sorted(os.walk('bench')) if 'extra.cmake' in fn]
text = replace_block(text, r'^# Folders that need more.*?\n', r'\Z',
                     ''.join(f'include({x})\n' for x in extras), path)
write(path, text)
