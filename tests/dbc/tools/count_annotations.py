#!/usr/bin/env python3
"""Counts, per DBC file, what the comment and cycle-time tests of tst_dbcrealfiles expect.

Independent of the program's reader: the whole file is searched with regular expressions of the
DBC grammar (a comment's text may span lines and escape quotes as \\"), not line by line.

    python3 tests/dbc/tools/count_annotations.py tests/data/dbc/*.dbc

Columns: commented messages, commented signals (an empty comment "" counts as none: it gives no
tooltip), messages with a cycle time above 0 ms, then the comments on messages or signals that
the file does not define (their statements).
"""
import re
import sys

STRING = r'"((?:[^"\\]|\\.)*)"\s*;'
BO = re.compile(r'^[ \t]*BO_\s+(\d+)\s+(\w+)\s*:', re.M)
SG = re.compile(r'^[ \t]*SG_\s+(\w+)\s*(?:M|m\d+)?\s*:', re.M)
CM_BO = re.compile(r'CM_\s+BO_\s+(\d+)\s+' + STRING)
CM_SG = re.compile(r'CM_\s+SG_\s+(\d+)\s+(\w+)\s+' + STRING)
CYCLE_DEFAULT = re.compile(r'BA_DEF_DEF_\s+"GenMsgCycleTime"\s+(\d+(?:\.\d*)?)\s*;')
CYCLE = re.compile(r'BA_\s+"GenMsgCycleTime"\s+BO_\s+(\d+)\s+(\d+(?:\.\d*)?)\s*;')


def key(number):
    n = int(number)
    return (n & 0x1FFFFFFF, bool(n & 0x80000000))


def count(path):
    text = open(path, encoding='utf-8', errors='replace').read()
    signals = {}          # message key -> set of signal names
    order = []
    # Signals belong to the BO_ above them.
    marks = sorted([(m.start(), 'BO', m) for m in BO.finditer(text)]
                   + [(m.start(), 'SG', m) for m in SG.finditer(text)], key=lambda t: t[0])
    current = None
    for _, kind, m in marks:
        if kind == 'BO':
            current = key(m.group(1))
            if current not in signals:
                signals[current] = set()
                order.append(current)
        elif current is not None:
            signals[current].add(m.group(1))

    commented_messages, commented_signals, orphans = set(), set(), []
    for m in CM_BO.finditer(text):
        k = key(m.group(1))
        if k in signals:
            if m.group(2):
                commented_messages.add(k)
        else:
            orphans.append(m.group(0))
    for m in CM_SG.finditer(text):
        k = key(m.group(1))
        if k in signals and m.group(2) in signals[k]:
            if m.group(3):
                commented_signals.add((k, m.group(2)))
        else:
            orphans.append(m.group(0))

    default = 0
    for m in CYCLE_DEFAULT.finditer(text):
        default = float(m.group(1))
    declared = {}
    for m in CYCLE.finditer(text):
        declared[key(m.group(1))] = float(m.group(2))
    cyclic = sum(1 for k in order if declared.get(k, default) > 0)
    return len(commented_messages), len(commented_signals), cyclic, orphans


def main(paths):
    for path in paths:
        msgs, sigs, cyclic, orphans = count(path)
        print(f'{path.rsplit("/", 1)[-1]}: {msgs} commented messages, {sigs} commented signals, '
              f'{cyclic} messages with a cycle time')
        for statement in orphans:
            print(f'    names nothing: {statement!r}')


if __name__ == '__main__':
    main(sys.argv[1:])
