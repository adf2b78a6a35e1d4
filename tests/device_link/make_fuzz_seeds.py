#!/usr/bin/env python3
"""Writes the seed inputs of the device_link_sysex fuzzer: a status reply and an info
reply as received SysEx messages, and the info reply as plain bytes."""
import os
import sys


def pack(data):
    bits = len(data) * 8
    groups = [0] * ((bits + 6) // 7)
    for i in range(bits):
        if data[i // 8] >> (i % 8) & 1:
            groups[i // 7] |= 1 << (i % 7)
    return groups


def main(folder):
    status = [0x00, 0x59, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF]
    info = [0x00, 0x59, 0x11, 27, 0, 0] + list(b"Halvex Unit_3") + [0] * 3
    info += [i * 3 for i in range(22, 33)]
    info.append(~sum(info[6:33]) & 0xFF)
    seeds = {
        "status_reply": [0xF0] + pack(status) + [0xF7],
        "info_reply": [0xF0] + pack(info) + [0xF7],
        "info_reply_plain": info,
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(data))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(here, "..", "fixtures", "fuzz", "device_link_sysex"))
