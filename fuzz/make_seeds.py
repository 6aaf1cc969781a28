#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/.

convert: small valid pictures of every layout the converter accepts and the
malformed headers it must refuse. kiv_decoder: containers after their header.
Run from this folder; libFuzzer adds what it finds beside the seeds."""
import os
import random
import struct

ROW = 512 * 3


def bitmap(lines, pixel, top_down=False, info=40, trailing=b""):
    offset = 14 + info
    rows = []
    for y in range(lines):
        rows.append(bytes(b for x in range(512) for b in pixel(x, y)))
    if not top_down:
        rows.reverse()
    height = -lines if top_down else lines
    head = struct.pack("<2sIHHI", b"BM", offset + lines * ROW, 0, 0, offset)
    head += struct.pack("<IiiHHIIiiII", info, 512, height, 1, 24, 0, lines * ROW, 2835, 2835, 0, 0)
    head += bytes(info - 40)
    return head + b"".join(rows) + trailing


def gradient(x, y):
    return ((x // 2 + y) & 255, (x * y // 300 + 40) & 255, (255 - x // 2 + y * 3) & 255)


rng = random.Random(5)
noise = [bytes(rng.randrange(256) for _ in range(3)) for _ in range(512 * 8)]


def random_pixel(x, y):
    return noise[(y * 512 + x) % len(noise)]


def black_folding(x, y):
    # 40 black, 150 of red level 1, 10 of red level 2, then thirteen colours
    # far apart with 30, 29, ..., 18 pixels: the opening palette uses 15 slots.
    runs = [((0, 0, 0), 40), ((0, 0, 32), 150), ((0, 0, 64), 10)]
    for k in range(13):
        runs.append((((4 + 2 * (k // 8)) * 32, 2 * ((k // 4) % 2) * 32, 2 * (k % 4) * 32), 30 - k))
    for colour, count in runs:
        if x < count:
            return colour
        x -= count
    return (0, 0, 0)


def put(data, at, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, at, value)
    return bytes(data)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


seeds = {
    "valid-2-lines": bitmap(2, gradient),
    "valid-6-lines": bitmap(6, gradient),
    "valid-7-lines-odd": bitmap(7, gradient),
    "valid-6-random": bitmap(6, random_pixel),
    "valid-top-down-4": bitmap(4, gradient, top_down=True),
    "valid-info-124": bitmap(4, gradient, info=124),
    "valid-height-0": bitmap(0, gradient),
    "valid-trailing": bitmap(2, gradient, trailing=b"\xa5" * 100),
    "valid-15-slot-opening": bitmap(6, black_folding),
    "only-bm": b"BM",
    "one-byte": b"B",
}
base = bitmap(2, gradient)
for name, at, fmt, value in [
    ("signature-BA", 0, "<H", 0x4142), ("info-12", 14, "<I", 12), ("info-39", 14, "<I", 39),
    ("offset-0", 10, "<I", 0), ("offset-53", 10, "<I", 53), ("offset-max", 10, "<I", 0xFFFFFFFF),
    ("offset-2g", 10, "<I", 0x80000000), ("width-511", 18, "<I", 511), ("width-neg", 18, "<i", -512),
    ("height-425", 22, "<i", 425), ("height-neg-425", 22, "<i", -425),
    ("height-min", 22, "<i", -2147483648), ("bits-32", 28, "<H", 32), ("bits-ffff", 28, "<H", 0xFFFF),
    ("compression-3", 30, "<I", 3), ("compression-max", 30, "<I", 0xFFFFFFFF),
]:
    seeds["bad-" + name] = put(base, at, fmt, value)
seeds["bad-short-row"] = base[:-1]
seeds["bad-53-bytes"] = base[:53]
for name, data in seeds.items():
    write("corpus/convert", name, data)

# Containers after the header: all zeros, a real-looking stream, noise.
write("corpus/kiv_decoder", "zeros", bytes(111160 - 32))
stream = bytearray()
for i in range(16):
    stream += bytes(((i & 7) << 4 | (i >> 1), i & 7))
for line in range(210):
    stream += bytes((line % 16, 0x77, 0x07, (line + 5) % 16, 0x12, 0x03))
write("corpus/kiv_decoder", "streams", bytes(stream) + bytes(2 * 1292 - len(stream)) +
      bytes(rng.randrange(256) for _ in range(4096)))
write("corpus/kiv_decoder", "noise", bytes(rng.randrange(256) for _ in range(3000)))
