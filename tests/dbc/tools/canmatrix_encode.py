#!/usr/bin/env python3
"""Encodes frames with canmatrix, an independent DBC library, for tst_messageencoder.

    canmatrix_encode.py DATABASE.dbc REQUESTS.txt

REQUESTS.txt holds one frame a line: a JSON object {"number": BO_ number in decimal,
"values": {signal name: value}}. For an integer signal the value is its raw integer R as text;
the physical value given to canmatrix is R * factor + offset in exact decimal arithmetic. For a
float signal the value is the physical value as text. canmatrix turns each physical value into
its raw value (Signal.phys2raw) and packs the frame (Frame.encode).

Prints one JSON list: per frame the payload in hex, or null when canmatrix cannot encode the
message (multiplexing of more than one level).
"""
import decimal
import json
import logging
import sys

logging.disable(logging.CRITICAL)   # canmatrix warns about optional formats it cannot load

import canmatrix  # noqa: E402
import canmatrix.formats  # noqa: E402


def main():
    db = canmatrix.formats.loadp_flat(sys.argv[1])
    out = []
    with open(sys.argv[2]) as requests:
        for line in requests:
            request = json.loads(line)
            number = request["number"]
            frame = db.frame_by_id(canmatrix.ArbitrationId(number & 0x1FFFFFFF,
                                                           extended=bool(number & 0x80000000)))
            if frame.is_complex_multiplexed:
                out.append(None)
                continue
            raws = {}
            for name, text in request["values"].items():
                sig = frame.signal_by_name(name)
                if sig.is_float:
                    physical = decimal.Decimal(text)
                else:
                    physical = decimal.Decimal(text) * sig.factor + sig.offset
                raws[name] = sig.phys2raw(physical)
                if sig.is_float:
                    raws[name] = float(raws[name])
            out.append(frame.encode(raws).hex())
    print(json.dumps(out))


if __name__ == '__main__':
    main()
