#!/usr/bin/env python3
"""Writes the demo's small assets from a few formulas: the textures in
content/demo/gfx/demo/ (a nine-patch panel, a three-part bar, a sheet of
icons, the terrain's tile) and the crate model in content/demo/models/ (an
OBJ cube with its MTL material and texture). Run it again after changing a
formula; the files are committed."""
import math
import os
import struct
import zlib

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "content", "demo")
OUT = os.path.join(DEMO, "gfx", "demo")
MODELS = os.path.join(DEMO, "models")


def write_png(name, width, height, pixel, folder=None):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            r, g, b, a = (max(0, min(255, int(round(v)))) for v in pixel(x, y))
            rows += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(os.path.join(folder or OUT, name), "wb") as f:
        f.write(data)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


def panel(x, y):
    # 3 x 3 cells of 32: a rounded frame 6 texels thick around a dark, half
    # transparent inside.
    cx = min(x, 95 - x)
    cy = min(y, 95 - y)
    inside = (24, 32, 52, 200)
    rim = (150, 180, 230, 255)
    edge = (60, 80, 130, 255)
    if cx < 10 and cy < 10:
        d = math.hypot(10 - cx, 10 - cy)
        if d > 10:
            return (0, 0, 0, 0)
        if d > 9:
            return mix(rim, (0, 0, 0, 0), d - 9)
        if d > 5:
            return rim if d > 7 else edge
        return inside
    c = min(cx, cy)
    if c < 1:
        return rim
    if c < 3:
        return rim
    if c < 5:
        return edge
    return mix(inside, (34, 44, 70, 210), y / 95.0)


def bar(x, y):
    # Three cells of 32 x 32: a rounded left cap, a glossy middle, a right cap.
    top = (250, 200, 80, 255)
    bottom = (200, 110, 30, 255)
    colour = mix(top, bottom, y / 31.0)
    if y < 12:
        colour = mix(colour, (255, 255, 255, 255), 0.35 * (1 - y / 12.0))
    d = None
    if x < 16:
        d = math.hypot(16 - x - 0.5, 15.5 - y)
    elif x >= 80:
        d = math.hypot(x - 79.5, 15.5 - y)
    if d is not None:
        if d > 16:
            return (0, 0, 0, 0)
        if d > 15:
            colour = (colour[0], colour[1], colour[2], 255 * (16 - d))
    if y < 2 or y > 29:
        colour = mix(colour, (90, 40, 10, 255), 0.6)
    return colour


def icons(x, y):
    # 2 x 2 cells of 32: a disc, a diamond, a square and a triangle.
    cell_x, cell_y = x // 32, y // 32
    u, v = x % 32 - 15.5, y % 32 - 15.5
    shapes = [
        ((90, 200, 120), math.hypot(u, v) - 12),
        ((90, 160, 250), abs(u) + abs(v) - 13),
        ((240, 90, 90), max(abs(u), abs(v)) - 10),
        ((250, 220, 90), max(v - 11, abs(u) * 1.7 + (-v) * 0.85 - 12)),
    ]
    rgb, d = shapes[cell_y * 2 + cell_x]
    if d > 1:
        return (0, 0, 0, 0)
    if d > 0:
        return rgb + (255 * (1 - d),)
    shade = 1 - 0.25 * (v + 16) / 32
    outline = d > -2
    if outline:
        return (30, 30, 30, 255)
    return (rgb[0] * shade, rgb[1] * shade, rgb[2] * shade, 255)


def terrain(x, y):
    # One grass tile of 64, seamless: its pattern repeats every 64 texels.
    k = 2 * math.pi / 64
    n = math.sin(x * k * 3 + math.sin(y * k * 2) * 2) * math.sin(y * k * 4 - x * k)
    n += 0.5 * math.sin((x + y) * k * 7)
    g = 1 + 0.07 * n
    return (96 * g, 140 * g, 62 * g, 255)


def crate(x, y):
    # A wooden crate face: planks with dark seams and a frame.
    frame = min(x, y, 63 - x, 63 - y) < 6
    seam = (y % 16) in (0, 1)
    grain = 0.9 + 0.1 * math.sin(x * 0.5 + math.sin(y * 0.3) * 2)
    if frame:
        return (120 * grain, 80 * grain, 40 * grain, 255)
    if seam:
        return (60, 40, 20, 255)
    return (170 * grain, 120 * grain, 60 * grain, 255)


os.makedirs(OUT, exist_ok=True)
write_png("panel.png", 96, 96, panel)
write_png("bar.png", 96, 32, bar)
write_png("icons.png", 64, 64, icons)
write_png("terrain.png", 64, 64, terrain)
os.makedirs(MODELS, exist_ok=True)
write_png("crate.png", 64, 64, crate, MODELS)

# A unit cube (side 2, centred on its origin) with a face of the texture on
# every side.
faces = [
    ((1, 0, 0), [(1, -1, -1), (1, 1, -1), (1, 1, 1), (1, -1, 1)]),
    ((-1, 0, 0), [(-1, -1, 1), (-1, 1, 1), (-1, 1, -1), (-1, -1, -1)]),
    ((0, 1, 0), [(-1, 1, -1), (-1, 1, 1), (1, 1, 1), (1, 1, -1)]),
    ((0, -1, 0), [(-1, -1, 1), (-1, -1, -1), (1, -1, -1), (1, -1, 1)]),
    ((0, 0, 1), [(1, -1, 1), (1, 1, 1), (-1, 1, 1), (-1, -1, 1)]),
    ((0, 0, -1), [(-1, -1, -1), (-1, 1, -1), (1, 1, -1), (1, -1, -1)]),
]
lines = ["# The demo's crate: a cube of side 2 with its material.", "mtllib crate.mtl", "o crate"]
for _, corners in faces:
    for v in corners:
        lines.append("v %d %d %d" % v)
lines += ["vt 0 1", "vt 0 0", "vt 1 0", "vt 1 1"]
for n, _ in faces:
    lines.append("vn %d %d %d" % n)
lines.append("usemtl crate")
for i in range(6):
    a = i * 4
    lines.append("f %d/1/%d %d/2/%d %d/3/%d" % (a + 1, i + 1, a + 2, i + 1, a + 3, i + 1))
    lines.append("f %d/1/%d %d/3/%d %d/4/%d" % (a + 1, i + 1, a + 3, i + 1, a + 4, i + 1))
with open(os.path.join(MODELS, "crate.obj"), "w") as f:
    f.write("\n".join(lines) + "\n")
with open(os.path.join(MODELS, "crate.mtl"), "w") as f:
    f.write("# The crate's wood.\nnewmtl crate\nKd 1 1 1\nmap_Kd crate.png\n")
