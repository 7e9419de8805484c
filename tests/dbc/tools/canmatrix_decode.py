#!/usr/bin/env python3
"""Decodes frames with canmatrix, an independent DBC reader, for tst_dbccanmatrix.

    canmatrix_decode.py DATABASE.dbc FRAMES.txt

FRAMES.txt holds one frame a line: the BO_ number in decimal, a blank, the data bytes in hex.
Prints one JSON list: per frame an object of the signals canmatrix says the frame carries,
name -> physical value written with repr() (so "nan" and "inf" survive).
"""
import json
import logging
import sys

logging.disable(logging.CRITICAL)   # canmatrix warns about optional formats it cannot load

import canmatrix  # noqa: E402
import canmatrix.formats  # noqa: E402


def main():
    db = canmatrix.formats.loadp_flat(sys.argv[1])
    out = []
    with open(sys.argv[2]) as frames:
        for line in frames:
            number, payload = line.split()
            number = int(number)
            frame = db.frame_by_id(canmatrix.ArbitrationId(number & 0x1FFFFFFF,
                                                           extended=bool(number & 0x80000000)))
            decoded = frame.decode(bytearray.fromhex(payload))
            out.append({name: repr(float(sig.phys_value)) for name, sig in decoded.items()})
    print(json.dumps(out))


if __name__ == '__main__':
    main()
