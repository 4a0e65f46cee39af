#!/usr/bin/env python3
"""Draw Kelvane's pictures: favicon.ico (window and .exe icon), load.gif (the
busy spinner shown while a search runs), and the desktop icon that Linux
menus show, as a 64x64 PNG and a scalable SVG of the same drawing
(com.example.Kelvane.png, com.example.Kelvane.svg).

All are drawn here from simple shapes so that they can be regenerated and
tweaked without an image editor. Only the standard library is used, and the
output is byte-for-byte deterministic: run it again and git sees no change.

    python3 make_resources.py

The files are written next to this script.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
# The desktop's name for the program: its menu entry, icon and metadata.
APP_ID = 'com.example.Kelvane'


# ---------------------------------------------------------------------------
# Tiny shape rasteriser
#
# Every layer is a coverage test (x, y) -> bool plus a colour, painted back to
# front. Each output pixel averages SS x SS sample points, which gives smooth
# edges without needing any real vector library.
# ---------------------------------------------------------------------------

def halfplane_distance(poly, x, y):
    """Signed distance-ish from (x, y) to a convex, clockwise (in screen
    coordinates, y down) polygon: negative inside. It is exact inside, which
    is all the outlines need."""
    d = -1e9
    n = len(poly)
    for i in range(n):
        x0, y0 = poly[i]
        x1, y1 = poly[(i + 1) % n]
        ex, ey = x1 - x0, y1 - y0
        length = math.hypot(ex, ey)
        # Outward normal of a clockwise edge (screen coordinates).
        nx, ny = ey / length, -ex / length
        d = max(d, (x - x0) * nx + (y - y0) * ny)
    return d


def in_poly(poly, inset=0.0):
    return lambda x, y: halfplane_distance(poly, x, y) <= -inset


def in_round_rect(x0, y0, x1, y1, r):
    def test(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return test


def in_circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_ring(cx, cy, r_in, r_out):
    def test(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        return r_in * r_in <= d2 <= r_out * r_out
    return test


def in_capsule(ax, ay, bx, by, r):
    """A thick line segment with round ends."""
    def test(x, y):
        vx, vy = bx - ax, by - ay
        t = ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)
        t = min(max(t, 0.0), 1.0)
        px, py = ax + t * vx, ay + t * vy
        return (x - px) ** 2 + (y - py) ** 2 <= r * r
    return test


def render(width, height, layers, background, ss=4):
    """Return rows of (r, g, b) tuples. `layers` is a list of
    (test, colour) where colour is either (r, g, b, a) with a in 0..1 or a
    function (x, y) -> (r, g, b, a). With `background` None the canvas starts
    transparent and the rows hold (r, g, b, a) tuples with a in 0..255."""
    rows = []
    step = 1.0 / ss
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                y = py + (sy + 0.5) * step
                for sx in range(ss):
                    x = px + (sx + 0.5) * step
                    # Colours are premultiplied by the coverage so far, which
                    # is the same sum when the background is opaque.
                    c = list(background) + [1.0] if background else [0.0, 0.0, 0.0, 0.0]
                    for test, colour in layers:
                        if test(x, y):
                            r, g, b, a = colour(x, y) if callable(colour) else colour
                            c[0] += (r - c[0]) * a
                            c[1] += (g - c[1]) * a
                            c[2] += (b - c[2]) * a
                            c[3] += (1.0 - c[3]) * a
                    for i in range(4):
                        acc[i] += c[i]
            n = ss * ss
            if background:
                row.append(tuple(int(round(v / n)) for v in acc[:3]))
            else:
                cover = acc[3]
                rgb = [int(round(v / cover)) if cover else 0 for v in acc[:3]]
                row.append(tuple(rgb) + (int(round(255 * cover / n)),))
        rows.append(row)
    return rows


def hex_rgba(s, a=1.0):
    s = s.lstrip('#')
    return (int(s[0:2], 16), int(s[2:4], 16), int(s[4:6], 16), a)


# ---------------------------------------------------------------------------
# The program icon: two overlapping sheets with folded corners (the duplicate
# pair) on a blue tile, with an equals sign on the front sheet. It is kept as
# a list of shapes so that the same drawing is rasterised for favicon.ico and
# the PNG and written out as SVG.
# ---------------------------------------------------------------------------

ICON_SIZE = 64


class Gradient:
    """Top-to-bottom blend between two colours over the rows y0..y1."""

    def __init__(self, top, bottom, y0, y1):
        self.top, self.bottom, self.y0, self.y1 = top, bottom, y0, y1

    def __call__(self, x, y):
        t = min(max((y - self.y0) / (self.y1 - self.y0), 0.0), 1.0)
        return tuple(self.top[i] + (self.bottom[i] - self.top[i]) * t
                     for i in range(3)) + (1.0,)


def sheet_shapes(x0, y0, x1, y1, fold, paper, edge, flap, line_w=1.6):
    """Outline, paper and folded-over flap of one sheet (clockwise points)."""
    outer = [(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)]
    flap_poly = [(x1 - fold, y0), (x1, y0 + fold), (x1 - fold, y0 + fold)]
    return [
        (('poly', outer, 0.0), edge),
        (('poly', outer, line_w), paper),
        (('poly', flap_poly, 0.0), edge),
        (('poly', flap_poly, line_w), flap),
    ]


def icon_shapes():
    """The icon, back to front, as (shape, colour) pairs. A shape is
    ('round_rect', x0, y0, x1, y1, r), ('poly', points, inset) or
    ('capsule', ax, ay, bx, by, r)."""
    # Gentle top-to-bottom gradient so the tile does not look flat.
    tile = Gradient(hex_rgba('#4f9cf0'), hex_rgba('#1f5fb8'), 0.0, ICON_SIZE)
    edge = hex_rgba('#123f7a')
    shapes = [(('round_rect', 0.5, 0.5, 63.5, 63.5, 11.0), tile)]

    # Back sheet: tinted, sits up and to the left.
    bx0, by0, bx1, by1, bfold = 10.0, 7.0, 38.0, 43.0, 9.0
    shapes += sheet_shapes(bx0, by0, bx1, by1, bfold,
                           hex_rgba('#d6e8fc'), edge, hex_rgba('#a9cbf2'))
    # "Text" lines on the back sheet.
    for i, ly in enumerate((20.0, 25.5, 31.0, 36.5)):
        right = bx1 - 5.0 if i != 3 else bx1 - 12.0
        shapes.append((('capsule', bx0 + 5.0, ly, right, ly, 1.15),
                       hex_rgba('#86b1e6')))

    # Front sheet: white, down and to the right, casting a soft shadow.
    fx0, fy0, fx1, fy1, ffold = 24.0, 18.0, 53.0, 56.0, 10.0
    shadow = [(fx0 + 2, fy0 + 2), (fx1 - ffold + 2, fy0 + 2),
              (fx1 + 2, fy0 + ffold + 2), (fx1 + 2, fy1 + 2), (fx0 + 2, fy1 + 2)]
    shapes.append((('poly', shadow, 0.0), (10, 30, 70, 0.35)))
    shapes += sheet_shapes(fx0, fy0, fx1, fy1, ffold,
                           hex_rgba('#ffffff'), edge, hex_rgba('#c9dff8'))

    # Equals sign: the two sheets are the same.
    cx = (fx0 + fx1) / 2.0
    cy = (fy0 + ffold + fy1) / 2.0 + 1.0
    half = 8.0
    for dy in (-4.2, 4.2):
        shapes.append((('capsule', cx - half, cy + dy, cx + half, cy + dy, 2.3),
                       hex_rgba('#1f6fd6')))
    return shapes


def shape_test(shape):
    kind = shape[0]
    if kind == 'round_rect':
        return in_round_rect(*shape[1:])
    if kind == 'poly':
        return in_poly(shape[1], shape[2])
    return in_capsule(*shape[1:])


def draw_icon(background):
    """The icon as pixel rows; on a transparent canvas when `background` is None."""
    layers = [(shape_test(shape), colour) for shape, colour in icon_shapes()]
    return render(ICON_SIZE, ICON_SIZE, layers, background, ss=4)


def inset_polygon(poly, inset):
    """Corners of a convex, clockwise polygon moved `inset` inwards: the
    outline that in_poly(poly, inset) covers."""
    lines = []
    n = len(poly)
    for i in range(n):
        x0, y0 = poly[i]
        x1, y1 = poly[(i + 1) % n]
        length = math.hypot(x1 - x0, y1 - y0)
        nx, ny = (y1 - y0) / length, -(x1 - x0) / length
        lines.append((nx, ny, x0 * nx + y0 * ny - inset))
    corners = []
    for i in range(n):
        a1, b1, c1 = lines[i - 1]
        a2, b2, c2 = lines[i]
        det = a1 * b2 - a2 * b1
        corners.append(((c1 * b2 - c2 * b1) / det, (a1 * c2 - a2 * c1) / det))
    return corners


def svg_number(v):
    return ('%.3f' % v).rstrip('0').rstrip('.')


def svg_paint(colour, attribute):
    r, g, b, a = colour
    text = '%s="#%02x%02x%02x"' % (attribute, int(round(r)), int(round(g)), int(round(b)))
    if a < 1.0:
        text += ' %s-opacity="%s"' % (attribute, svg_number(a))
    return text


def write_svg(path, shapes):
    """The same shapes as SVG elements, on a transparent canvas."""
    num = svg_number
    defs = []
    body = []
    for shape, colour in shapes:
        if isinstance(colour, Gradient):
            gid = 'g%d' % len(defs)
            defs.append(
                '<linearGradient id="%s" gradientUnits="userSpaceOnUse" '
                'x1="0" y1="%s" x2="0" y2="%s">'
                '<stop offset="0" %s/><stop offset="1" %s/></linearGradient>'
                % (gid, num(colour.y0), num(colour.y1),
                   svg_paint(colour.top, 'stop-color'),
                   svg_paint(colour.bottom, 'stop-color')))
            fill = 'fill="url(#%s)"' % gid
        else:
            fill = svg_paint(colour, 'fill')
        kind = shape[0]
        if kind == 'round_rect':
            x0, y0, x1, y1, r = shape[1:]
            body.append('<rect x="%s" y="%s" width="%s" height="%s" rx="%s" %s/>'
                        % (num(x0), num(y0), num(x1 - x0), num(y1 - y0), num(r), fill))
        elif kind == 'poly':
            points = inset_polygon(shape[1], shape[2]) if shape[2] else shape[1]
            body.append('<polygon points="%s" %s/>'
                        % (' '.join('%s,%s' % (num(x), num(y)) for x, y in points), fill))
        else:
            ax, ay, bx, by, r = shape[1:]
            body.append('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke-width="%s" '
                        'stroke-linecap="round" %s/>'
                        % (num(ax), num(ay), num(bx), num(by), num(2 * r),
                           svg_paint(colour, 'stroke')))
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
             'viewBox="0 0 %d %d">' % ((ICON_SIZE,) * 4)]
    if defs:
        lines.append('<defs>' + ''.join(defs) + '</defs>')
    lines += body
    lines.append('</svg>')
    with open(path, 'w', encoding='ascii', newline='\n') as f:
        f.write('\n'.join(lines) + '\n')


def write_png(path, rows):
    """8-bit RGBA PNG, one filter-less scanline per row."""
    height, width = len(rows), len(rows[0])
    raw = b''.join(b'\0' + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(tag, data):
        return (struct.pack('>I', len(data)) + tag + data
                + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n'
                + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw, 9))
                + chunk(b'IEND', b''))


def write_ico(path, rows):
    size = len(rows)
    row_bytes = (size * 3 + 3) & ~3
    xor = bytearray()
    for row in reversed(rows):            # DIB rows run bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))       # and pixels are stored BGR
        line += b'\0' * (row_bytes - len(line))
        xor += line
    mask_row = ((size + 31) // 32) * 4
    and_mask = b'\0' * (mask_row * size)   # all opaque

    header = struct.pack('<IiiHHIIiiII',
                         40,               # BITMAPINFOHEADER size
                         size, size * 2,   # height counts XOR + AND halves
                         1, 24,            # planes, bits per pixel
                         0,                # BI_RGB
                         len(xor) + len(and_mask),
                         0, 0, 0, 0)
    image = header + bytes(xor) + and_mask

    icondir = struct.pack('<HHH', 0, 1, 1)  # reserved, type = icon, 1 image
    entry = struct.pack('<BBBBHHII',
                        size & 0xFF, size & 0xFF,  # 64 x 64 (0 would mean 256)
                        0, 0,                      # no palette, reserved
                        1, 24,                     # planes, bit count
                        len(image), 6 + 16)
    with open(path, 'wb') as f:
        f.write(icondir + entry + image)


# ---------------------------------------------------------------------------
# load.gif: classic 8-dot spinner. The dark "head" steps one dot clockwise
# per frame and leaves a fading tail behind it.
# ---------------------------------------------------------------------------

GIF_SIZE = 15
GIF_FRAMES = 8
GIF_DELAY = 10          # hundredths of a second per frame: 0.8 s per turn
# Dot greys from the head backwards; the rest of the ring stays faint.
DOT_GREYS = (0x3c, 0x66, 0x8c, 0xaa, 0xc2, 0xd0, 0xd6, 0xd6)
# Edge pixels are blended towards the usual light window colour, so the
# dots stay round on it while the rest of the frame is transparent.
MATTE = 0xf0
TRANSPARENT = 0


def draw_spinner_frame(frame):
    c = GIF_SIZE / 2.0
    dot_r, ss = 1.5, 6
    # On a 15 px grid a true circle puts the diagonal dots between pixels
    # and smears them. Snap every dot to a pixel centre instead: the
    # straight ones 5 px out, the diagonal ones 4 px out along each axis.
    steps = ((0, -5), (4, -4), (5, 0), (4, 4), (0, 5), (-4, 4), (-5, 0), (-4, -4))
    dots = [(c + sx, c + sy) for sx, sy in steps]   # clockwise from 12 o'clock
    pixels = []
    for py in range(GIF_SIZE):
        row = []
        for px in range(GIF_SIZE):
            # Dots never overlap, so at most one covers a pixel.
            best = None
            for k, (dx, dy) in enumerate(dots):
                hits = 0
                for sy in range(ss):
                    for sx in range(ss):
                        x = px + (sx + 0.5) / ss
                        y = py + (sy + 0.5) / ss
                        if (x - dx) ** 2 + (y - dy) ** 2 <= dot_r * dot_r:
                            hits += 1
                if hits:
                    age = (frame - k) % GIF_FRAMES
                    best = (hits / (ss * ss), DOT_GREYS[age])
            if best is None or best[0] < 0.2:
                row.append(None)
            else:
                cov, grey = best
                row.append(int(round(MATTE + (grey - MATTE) * min(1.0, cov * 1.15))))
        pixels.append(row)
    return pixels


def lzw_encode(indices, min_code_size):
    """GIF flavour of LZW: LSB-first variable-width codes starting at
    min_code_size + 1 bits, growing up to 12 bits, reset with a clear code
    when the table is full."""
    clear = 1 << min_code_size
    eoi = clear + 1
    out = bytearray()
    bitbuf = 0
    nbits = 0

    def emit(code, width):
        nonlocal bitbuf, nbits
        bitbuf |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bitbuf & 0xFF)
            bitbuf >>= 8
            nbits -= 8

    def reset():
        return {}, eoi + 1, min_code_size + 1

    table, next_code, width = reset()
    emit(clear, width)
    prefix = None
    for ch in indices:
        if prefix is None:
            prefix = ch
            continue
        key = (prefix, ch)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix, width)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            # The decoder learns this entry one code later, so it widens
            # once the table holds a code that no longer fits.
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table, next_code, width = reset()
        prefix = ch
    if prefix is not None:
        emit(prefix, width)
    emit(eoi, width)
    if nbits:
        out.append(bitbuf & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)                          # block terminator
    return bytes(out)


def write_gif(path, frames):
    # Palette: index 0 is the transparent slot, then every grey in use,
    # dark to light so the table reads naturally in a hex dump.
    greys = sorted({g for f in frames for row in f for g in row if g is not None})
    palette = [(0xff, 0xff, 0xff)] + [(g, g, g) for g in greys]
    bits = 1
    while (1 << bits) < len(palette):
        bits += 1
    palette += [(0, 0, 0)] * ((1 << bits) - len(palette))
    lookup = {g: i + 1 for i, g in enumerate(greys)}
    min_code_size = max(2, bits)

    out = bytearray(b'GIF89a')
    out += struct.pack('<HHBBB', GIF_SIZE, GIF_SIZE,
                       0x80 | ((bits - 1) << 4) | (bits - 1),  # global table
                       TRANSPARENT, 0)                          # background index, square pixels
    for rgb in palette:
        out += bytes(rgb)
    # Loop forever.
    out += b'\x21\xff\x0bNETSCAPE2.0\x03\x01' + struct.pack('<H', 0) + b'\x00'

    for pixels in frames:
        # Disposal 2 (restore to background): without it the transparent
        # pixels would let the previous frame's head show through.
        out += b'\x21\xf9\x04' + struct.pack('<BHB', (2 << 2) | 1,
                                             GIF_DELAY, TRANSPARENT) + b'\x00'
        out += b'\x2c' + struct.pack('<HHHHB', 0, 0, GIF_SIZE, GIF_SIZE, 0)
        indices = [TRANSPARENT if g is None else lookup[g]
                   for row in pixels for g in row]
        out.append(min_code_size)
        out += sub_blocks(lzw_encode(indices, min_code_size))
    out += b'\x3b'                         # trailer
    with open(path, 'wb') as f:
        f.write(out)


def main():
    # The corners outside the tile stay white in the .ico: its mask keeps the
    # whole square opaque, and white blends with light title bars and
    # Explorer. Desktop menus get the tile alone, on transparency.
    write_ico(os.path.join(HERE, 'favicon.ico'), draw_icon((255, 255, 255)))
    write_png(os.path.join(HERE, APP_ID + '.png'), draw_icon(None))
    write_svg(os.path.join(HERE, APP_ID + '.svg'), icon_shapes())
    write_gif(os.path.join(HERE, 'load.gif'),
              [draw_spinner_frame(i) for i in range(GIF_FRAMES)])


if __name__ == '__main__':
    main()
