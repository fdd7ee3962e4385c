#!/usr/bin/env python3
"""Checks that the folders of wln/coding form layers.

    check_layers.py ROOT LAYER...

LAYER... are the folders of ROOT, bottom first (WLN_CODING_LAYERS of
ROOT/CMakeLists.txt passes them). A folder may include the headers of its own
layer and of the layers below it, and its libraries may link only libraries of
those layers; the tests/ and fuzz/ sub-folders are not layers and are not
checked. Includes use bare header names, so a header is found by its name:
the same name in two folders is a fault too.

Prints one line per fault and exits with 1 when there is any.
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.cpp', '.inc')
SKIPPED_DIRS = {'tests', 'fuzz'}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
COMMAND = re.compile(r'\b(add_library|target_sources|target_link_libraries)\s*\(([^)]*)\)', re.S)


def sources(root, folder):
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
        dirnames[:] = [d for d in dirnames if d not in SKIPPED_DIRS]
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def cmake_commands(path):
    if not os.path.exists(path):
        return
    text = re.sub(r'#[^\n]*', '', open(path, encoding='utf-8').read())
    for m in COMMAND.finditer(text):
        yield m.group(1), m.group(2).split()


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip())
        return 2
    root, layers = argv[1], argv[2:]
    rank = {folder: i for i, folder in enumerate(layers)}
    faults = []

    present = sorted(d for d in os.listdir(root)
                     if os.path.isdir(os.path.join(root, d)) and not d.startswith(('.', '__')))
    for d in present:
        if d not in rank:
            faults.append(f'{d}/ is not one of the layers')
    for d in layers:
        if d not in present:
            faults.append(f'{d}/ is a layer but no folder')
    layers = [d for d in layers if d in present]

    # Which folder each header belongs to.
    owner = {}
    for folder in layers:
        for path in sources(root, folder):
            name = os.path.basename(path)
            if name.endswith(('.h', '.inc')):
                if name in owner and owner[name] != folder:
                    faults.append(f'{name} is in both {owner[name]}/ and {folder}/')
                owner.setdefault(name, folder)

    includes = 0
    for folder in layers:
        for path in sources(root, folder):
            rel = os.path.relpath(path, root)
            for header in INCLUDE.findall(open(path, encoding='utf-8', errors='replace').read()):
                theirs = owner.get(os.path.basename(header))
                if theirs is None or theirs == folder:
                    continue
                includes += 1
                if rank[theirs] > rank[folder]:
                    faults.append(f'{rel} includes {header} of {theirs}/, a layer above {folder}/')

    # Which folder each library belongs to: the highest folder that adds to it.
    library = {}
    for folder in layers:
        for command, args in cmake_commands(os.path.join(root, folder, 'CMakeLists.txt')):
            if command in ('add_library', 'target_sources') and args:
                if args[0] not in library or rank[library[args[0]]] < rank[folder]:
                    library[args[0]] = folder
    links = 0
    for folder in layers:
        for command, args in cmake_commands(os.path.join(root, folder, 'CMakeLists.txt')):
            if command != 'target_link_libraries' or not args or args[0] not in library:
                continue
            target = args[0]
            for lib in args[1:]:
                if lib not in library:
                    continue
                links += 1
                if rank[library[lib]] > rank[library[target]]:
                    faults.append(f'{folder}/CMakeLists.txt: {target} ({library[target]}/) links {lib} '
                                  f'of {library[lib]}/, a layer above')

    # A parser that finds nothing would pass every tree.
    if includes == 0 or links == 0:
        faults.append(f'found {includes} includes and {links} links between the folders: nothing checked')

    for fault in faults:
        print(fault)
    if not faults:
        print(f'{len(layers)} layers, {includes} includes and {links} links between folders, none upward')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
