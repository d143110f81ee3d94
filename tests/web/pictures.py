"""Pictures for the browser tests: PNG decoding (8-bit, what Chromium's
screenshots are) and cell-by-cell comparison of 720x400 text-mode pictures."""

import struct
import zlib

CELL_W, CELL_H, COLS, ROWS = 9, 16, 80, 25


class Picture:
    """RGB rows: pixel (x, y) is rgb[(y * width + x) * 3 : ... + 3]."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_rgba(width, height, rgba):
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = rgba[0::4], rgba[1::4], rgba[2::4]
        return Picture(width, height, bytes(rgb))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i:i + 3]

    def cell(self, col, row):
        out = bytearray()
        for y in range(row * CELL_H, (row + 1) * CELL_H):
            i = (y * self.width + col * CELL_W) * 3
            out += self.rgb[i:i + CELL_W * 3]
        return bytes(out)


def decode_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unsupported PNG (depth %d, colour %d)" % (depth, colour))
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    flat = b"".join(rows)
    if bpp == 3:
        return Picture(width, height, flat)
    return Picture.from_rgba(width, height, flat)


def stable_cells(pictures):
    """The cells that are the same in every picture (the program does not animate them)."""
    first = pictures[0]
    return {(c, r) for r in range(ROWS) for c in range(COLS)
            if all(p.cell(c, r) == first.cell(c, r) for p in pictures[1:])}


def differing_cells(got, want, cells):
    return sorted((c, r) for (c, r) in cells if got.cell(c, r) != want.cell(c, r))


def screenshot_mismatches(shot, rect, want, cells, tolerance=6):
    """Compares the scaled canvas in a screenshot with the picture, cell by cell.

    Only picture pixels whose eight neighbours have their colour are checked
    (scaling blends the edges between colours); each is looked up at the
    device pixel under its centre. Returns the cells with a pixel off by more
    than `tolerance` in a channel."""
    sx = rect["width"] * rect["dpr"] / want.width
    sy = rect["height"] * rect["dpr"] / want.height
    ox, oy = rect["x"] * rect["dpr"], rect["y"] * rect["dpr"]
    bad = set()
    for (c, r) in cells:
        for y in range(r * CELL_H, (r + 1) * CELL_H):
            if y == 0 or y == want.height - 1:
                continue
            for x in range(c * CELL_W, (c + 1) * CELL_W):
                if x == 0 or x == want.width - 1:
                    continue
                p = want.pixel(x, y)
                if any(want.pixel(x + dx, y + dy) != p for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                    continue
                q = shot.pixel(int(ox + (x + 0.5) * sx), int(oy + (y + 0.5) * sy))
                if max(abs(p[k] - q[k]) for k in range(3)) > tolerance:
                    bad.add((c, r))
                    break
            if (c, r) in bad:
                break
    return sorted(bad)
