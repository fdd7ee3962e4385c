#!/usr/bin/env python3
"""Generates the render server's opcode lists from opcodes.table.

    gen_opcodes.py --table opcodes.table --units N --out DIR

writes into DIR (the build tree; the build runs this whenever the table or this
script changes):
    opcodes.def                    WLN_OP(unit, opcode, name, family, target,
                                   bytes4, bytes8, layout...), one row per opcode
    wlnDecoderUnits.h              the number of decoder units and a list macro
    wlnOrdinaryDecoders<k>.cpp     k = 0 .. N-1: the ordinary decoders of unit k
    declared_names.inc             the GL and GLX names the system headers declare

The table is checked before anything is written: an inconsistent record stops
the build with its line number. Files whose text does not change are left
untouched, so that an edit recompiles only what it affects.
"""
import argparse
import os
import re
import sys

LAYOUT_ITEM = re.compile(r'^([FCBP])\(([^()]*)\)$')
LAYOUT_ARITY = {'F': 2, 'C': 3, 'B': 2, 'P': 3}
NAME = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
FAMILY = re.compile(r'^[A-Z][A-Z0-9]*$')


class TableError(Exception):
    pass


class Record:
    def __init__(self, line, op, name, family, target, bytes4, bytes8, layout):
        self.line = line
        self.op = op
        self.name = name
        self.family = family
        self.target = target          # name, or None
        self.bytes4 = bytes4
        self.bytes8 = bytes8
        self.layout = layout          # list of (kind, [args])


def parse_layout(items, where):
    layout = []
    for item in items:
        m = LAYOUT_ITEM.match(item)
        if not m:
            raise TableError('%s: layout item %r is not F(..), C(..), B(..) or P(..)' % (where, item))
        kind, args = m.group(1), [a.strip() for a in m.group(2).split(',')]
        if len(args) != LAYOUT_ARITY[kind]:
            raise TableError('%s: %s takes %d values' % (where, kind, LAYOUT_ARITY[kind]))
        numeric = args if kind != 'P' else args[:2]
        if not all(a.isdigit() for a in numeric) or (kind == 'P' and not NAME.match(args[2])):
            raise TableError('%s: bad values in %s' % (where, item))
        layout.append((kind, args))
    return layout


def parse_bytes(text, where):
    if text == '-':
        return -1, -1
    m = re.match(r'^(\d+)(?:/(\d+))?$', text)
    if not m:
        raise TableError('%s: bytes %r is neither a number, a/b nor -' % (where, text))
    b4 = int(m.group(1))
    return b4, int(m.group(2)) if m.group(2) else b4


def read_table(path):
    records = []
    with open(path) as f:
        for number, text in enumerate(f, 1):
            text = text.split('#', 1)[0].strip()
            if not text:
                continue
            where = '%s:%d' % (path, number)
            fields = text.split()
            if len(fields) < 5:
                raise TableError('%s: a record has opcode, name, family, target and bytes' % where)
            op, name, family, target, size = fields[:5]
            if not op.isdigit() or int(op) != len(records):
                raise TableError('%s: opcode %s stands at position %d' % (where, op, len(records)))
            if not NAME.match(name):
                raise TableError('%s: %r is not a C name' % (where, name))
            if not FAMILY.match(family):
                raise TableError('%s: %r is not a family' % (where, family))
            b4, b8 = parse_bytes(size, where)
            records.append(Record(number, int(op), name, family, None if target == '-' else target,
                                  b4, b8, parse_layout(fields[5:], where)))
    check(records, path)
    return records


def check(records, path):
    """Rules that hold across records; the compiler checks the rest (families
    against the family table, bytes and layouts against the prototypes)."""
    by_name = {}
    for r in records:
        where = '%s:%d' % (path, r.line)
        if r.name in by_name:
            raise TableError('%s: %s already has opcode %d' % (where, r.name, by_name[r.name].op))
        by_name[r.name] = r
    for r in records:
        where = '%s:%d' % (path, r.line)
        if (r.family == 'FWD') != (r.target is not None):
            raise TableError('%s: %s: a forwarder, and only a forwarder, has a target' % (where, r.name))
        if r.target is not None:
            seen = {r.name}
            t = r.target
            while True:
                if t not in by_name:
                    raise TableError('%s: %s forwards to unknown %s' % (where, r.name, t))
                if t in seen:
                    raise TableError('%s: %s forwards in a circle' % (where, r.name))
                seen.add(t)
                if by_name[t].family != 'FWD':
                    break
                t = by_name[t].target
        variable = any(kind in 'CBP' for kind, _ in r.layout)
        if r.family == 'ORD' and variable and r.bytes4 >= 0:
            raise TableError('%s: %s has a variable layout and fixed bytes' % (where, r.name))
        if r.family == 'ORD' and not variable and r.bytes4 < 0:
            raise TableError('%s: %s is ordinary and of fixed size: give its bytes' % (where, r.name))
        if r.family != 'ORD' and r.bytes4 >= 0:
            raise TableError('%s: %s: only ordinary records give bytes' % (where, r.name))
        if r.layout and r.family not in ('ORD', 'PEND'):
            raise TableError('%s: %s: only ordinary records have a layout' % (where, r.name))


def assign_units(records, units):
    """Ordinary decoders go to `units` translation units of similar size, in
    opcode order; other records belong to unit 0."""
    ordinary = [r for r in records if r.family == 'ORD']
    unit = {r.op: 0 for r in records}
    for k, r in enumerate(ordinary):
        unit[r.op] = k * units // len(ordinary)
    return unit


def layout_text(layout):
    return ', '.join('wln%s(%s)' % (kind, ', '.join(args)) for kind, args in layout)


def opcodes_def(records, unit):
    ops = {r.name: r.op for r in records}
    out = ['// Generated from opcodes.table by gen_opcodes.py; edit the table, not this file.',
           '// WLN_OP(unit, opcode, name, family, forward target, argument bytes with 4-byte',
           '//        and 8-byte pointers (-1: variable or not ordinary), layout...)']
    for r in records:
        target = ops[r.target] if r.target else -1
        lay = layout_text(r.layout)
        out.append('WLN_OP(%d, %d, %s, %s, %d, %d, %d%s)'
                   % (unit[r.op], r.op, r.name, r.family, target, r.bytes4, r.bytes8,
                      ', ' + lay if lay else ''))
    return '\n'.join(out) + '\n'


def units_header(units):
    return ('// Generated by gen_opcodes.py: the ordinary decoders are compiled in this\n'
            '// many translation units (the build setting WLN_DECODER_UNITS).\n'
            '#pragma once\n\n'
            '#define WLN_DECODER_UNITS %d\n'
            '#define WLN_FOR_EACH_DECODER_UNIT(X) %s\n'
            % (units, ' '.join('X(%d)' % k for k in range(units))))


def unit_source(k, units):
    lines = ['// Generated by gen_opcodes.py: the ordinary decoders of unit %d of %d.' % (k, units)]
    for j in range(units):
        lines.append('#define WLN_IN_UNIT_%d %s' % (j, 'WLN_DEFINE' if j == k else 'WLN_SKIP'))
    lines.append('#define WLN_FILL_FUNCTION wlnFillOrdinaryDecoders%d' % k)
    lines.append('#include "wlnOrdinaryDecoders.inc"')
    return '\n'.join(lines) + '\n'


def declared_names(records):
    # wgl and private names are not declared by the system headers.
    lines = ['// Generated by gen_opcodes.py: the names the system GL and GLX headers declare.']
    lines += ['WLN_DECLARED(%s)' % r.name for r in records if r.name.startswith('gl')]
    return '\n'.join(lines) + '\n'


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + '.tmp'
    with open(tmp, 'w') as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--table', required=True)
    ap.add_argument('--units', type=int, required=True)
    ap.add_argument('--out', required=True)
    args = ap.parse_args()
    if args.units < 1:
        sys.exit('gen_opcodes.py: --units must be at least 1')
    try:
        records = read_table(args.table)
    except TableError as e:
        sys.exit('%s' % e)
    if sum(1 for r in records if r.family == 'ORD') < args.units:
        sys.exit('gen_opcodes.py: more decoder units than ordinary decoders')
    unit = assign_units(records, args.units)
    os.makedirs(args.out, exist_ok=True)
    files = {
        'opcodes.def': opcodes_def(records, unit),
        'wlnDecoderUnits.h': units_header(args.units),
        'declared_names.inc': declared_names(records),
    }
    for k in range(args.units):
        files['wlnOrdinaryDecoders%d.cpp' % k] = unit_source(k, args.units)
    for name, text in files.items():
        write_if_changed(os.path.join(args.out, name), text)


if __name__ == '__main__':
    main()
