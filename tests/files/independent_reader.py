#!/usr/bin/env python3
"""Reads a log with python-can (Debian python3-can) and prints one JSON object per frame.

    independent_reader.py asc|blf|log|trc PATH

Times are printed in integer microseconds as the reader returns them: the ASC and TRC readers
count from the start of the file, the BLF and candump readers give wall-clock times.
"""
import json
import sys

import can


def main():
    kind, path = sys.argv[1], sys.argv[2]
    readers = {
        "asc": lambda p: can.ASCReader(p),
        "blf": lambda p: can.BLFReader(p),
        "log": lambda p: can.CanutilsLogReader(p),
        "trc": lambda p: can.TRCReader(p),
    }
    for msg in readers[kind](path):
        channel = msg.channel
        if isinstance(channel, str):
            channel = int(channel.lstrip("can") or 0)
        print(json.dumps({
            "t": round(msg.timestamp * 1e6),
            "id": msg.arbitration_id,
            "ext": msg.is_extended_id,
            "rtr": msg.is_remote_frame,
            "err": msg.is_error_frame,
            "fd": msg.is_fd,
            "brs": msg.bitrate_switch,
            "esi": msg.error_state_indicator,
            "rx": msg.is_rx,
            "dlc": msg.dlc,
            "data": bytes(msg.data or b"").hex().upper(),
            "ch": channel if channel is not None else -1,
        }))


if __name__ == "__main__":
    main()
