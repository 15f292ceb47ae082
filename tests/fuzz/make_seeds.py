#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz targets into corpus/<target>/.

Each seed starts with the target's control bytes (see the target's source)
followed by a well-formed example of what the target parses, so that the
fuzzers start from the interesting paths rather than from random bytes.
Run from anywhere; the files are committed. The engine's corpus also holds
the inputs (grown_*) that a long run of its fuzzer kept for new coverage:
the engine fuzzer is slow, and the short runs of CI start from there.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(cid, body, declared=None):
    size = len(body) if declared is None else declared
    return cid + struct.pack("<I", size) + body + (b"\0" if len(body) % 2 else b"")


def fmt(tag, ch, rate, bits, extensible_code=None, valid=0, mask=0):
    body = struct.pack("<HHIIHH", tag, ch, rate, rate * ch * bits // 8, ch * bits // 8, bits)
    if extensible_code is not None:
        body += struct.pack("<HHI", 22, valid, mask)
        body += struct.pack("<IHH", extensible_code, 0, 0x10) + bytes.fromhex("800000aa00389b71")
    return body


def riff(chunks, kind=b"RIFF"):
    body = b"WAVE" + b"".join(chunks)
    return kind + struct.pack("<I", len(body) if kind == b"RIFF" else 0xFFFFFFFF) + body


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def wav_seeds():
    pcm16 = b"".join(struct.pack("<h", v) for v in (0, 1000, -32768, 32767, 5, -5))
    pcm24 = bytes([0, 0, 0x80, 0xFF, 0xFF, 0x7F, 1, 2, 3])
    flt = b"".join(struct.pack("<f", v) for v in (0.5, -0.25, 1e30, float("nan")))
    ds64 = struct.pack("<QQQI", 200, len(pcm16), 3, 0)
    files = {
        "plain16": riff([chunk(b"fmt ", fmt(1, 2, 48000, 16)), chunk(b"data", pcm16)]),
        "ours24": riff([chunk(b"JUNK", bytes(28)), chunk(b"ORVL", struct.pack("<I", 100)),
                        chunk(b"fmt ", fmt(1, 1, 44100, 24) + bytes(24)), chunk(b"data", pcm24)]),
        "float32": riff([chunk(b"fmt ", fmt(3, 1, 16000, 32)), chunk(b"data", flt),
                         chunk(b"LIST", b"odd")]),
        "extensible": riff([chunk(b"fmt ", fmt(0xFFFE, 3, 96000, 24, 1, 20, 7)),
                            chunk(b"data", pcm24)]),
        "rf64": riff([chunk(b"ds64", ds64), chunk(b"fmt ", fmt(1, 1, 8000, 16)),
                      chunk(b"data", pcm16, 0xFFFFFFFF)], b"RF64"),
    }
    for i, (name, data) in enumerate(sorted(files.items())):
        write("wav_reader", name, bytes([i * 7 + 3]) + data)


def params_seeds():
    def record(values):
        return struct.pack("<i", len(values)) + b"".join(struct.pack("<f", v) for v in values)
    blob = record([1.0, -2.0]) + record([]) + record([0.5, 0.25, 3e38])
    write("params", "three_records", bytes([3 + 2]) + blob)
    write("params", "short_last", bytes([4 + 2]) + blob + struct.pack("<i", 9) + bytes(8))
    write("params", "negative", bytes([2 + 2]) + record([1.0]) + struct.pack("<i", -1))


def engine_seeds():
    # channels, rate index, mode (odd: fixed block of the next u16), [block],
    # intensity, then operations (see engine_fuzz.cpp).
    speech = bytes([0x01]) + bytes(b for i in range(300) for b in (0xA0, (128 + (i * 37) % 90) & 0xFF))
    write("engine", "mono48k_fixed480", bytes([0, 7, 1]) + struct.pack("<H", 480) + bytes([10])
          + bytes([0x01]) + bytes([0xA0, 140] * 480))
    write("engine", "stereo44k_varying", bytes([1, 6, 0, 8]) + bytes([0x03, 0x10, 0x01])
          + bytes([0xA0, 160, 0x05, 0x0B, 0x0D, 0x09] * 20) + speech)
    write("engine", "hostile_runs", bytes([2, 12, 0, 10]) + bytes([0x81, 0x20, 0x02, 13])
          + bytes([0x00, 3]) + bytes([0x81, 0x00, 0x01, 5, 0x82, 0x40, 0x00, 7]))
    write("engine", "rate8k_block1", bytes([0, 0, 1]) + struct.pack("<H", 1) + bytes([5])
          + bytes([0x01, 11, 0x01, 12, 0x01, 14, 0x10, 0x00, 0x01, 0xC5, 0x12, 0x34, 0x56, 0x78]))


if __name__ == "__main__":
    wav_seeds()
    params_seeds()
    engine_seeds()
