#!/usr/bin/python3
# Draws or measures a path with cairo, the independent reference for the vector engine's tests.
# Reads one JSON job from stdin. Arcs become cubic Bezier curves here: each piece of at most a
# half turn one curve with h = 4/3 tan(span / 4), the same curves the engine is meant to use.
import json
import math
import sys

import cairo


def arc_curves(ctx, xc, yc, ra, rb, a, b):
    span = b - a
    if abs(span) > math.pi:
        mid = a + span / 2
        arc_curves(ctx, xc, yc, ra, rb, a, mid)
        arc_curves(ctx, xc, yc, ra, rb, mid, b)
        return
    h = 4.0 / 3.0 * math.tan(span / 4)
    ctx.curve_to(xc + ra * math.cos(a) - h * ra * math.sin(a), yc + rb * math.sin(a) + h * rb * math.cos(a),
                 xc + ra * math.cos(b) + h * ra * math.sin(b), yc + rb * math.sin(b) - h * rb * math.cos(b),
                 xc + ra * math.cos(b), yc + rb * math.sin(b))


def build(ctx, ops):
    for op in ops:
        k = op[0]
        if k == "M":
            ctx.move_to(op[1], op[2])
        elif k == "L":
            ctx.line_to(op[1], op[2])
        elif k == "C":
            ctx.curve_to(*op[1:7])
        elif k == "Z":
            ctx.close_path()
        elif k == "E":  # full ellipse, clockwise on the screen from angle 0
            xc, yc, ra, rb = op[1:5]
            ctx.move_to(xc + ra, yc)
            arc_curves(ctx, xc, yc, ra, rb, 0.0, 2 * math.pi)
            ctx.close_path()
        elif k == "A":  # arc in degrees, joined to the current point by a line
            xc, yc, ra, rb = op[1:5]
            a, b = math.radians(op[5]), math.radians(op[6])
            ctx.line_to(xc + ra * math.cos(a), yc + rb * math.sin(a))
            arc_curves(ctx, xc, yc, ra, rb, a, b)
        elif k == "CAIROARC":
            ctx.arc(op[1], op[2], op[3], 0, 2 * math.pi)
            ctx.close_path()
        elif k == "GLYPHS":  # font file, size, text, x, y: outlines loaded through FreeType
            glyph_outlines(ctx, *op[1:6])


def glyph_outlines(ctx, font, size, text, x, y):
    import freetype
    face = freetype.Face(font)
    face.set_char_size(int(size * 64), 0, 72, 72)
    for ch in text:
        face.load_char(ch, freetype.FT_LOAD_NO_BITMAP)
        outline = face.glyph.outline
        start = 0
        for end in outline.contours:
            pts = outline.points[start:end + 1]
            tags = outline.tags[start:end + 1]
            contour(ctx, [(x + px / 64.0, y - py / 64.0) for px, py in pts], tags)
            start = end + 1
        x += face.glyph.advance.x / 64.0


def contour(ctx, pts, tags):
    # TrueType contours: on-curve points and quadratic control points, implied midpoints between two.
    n = len(pts)
    on = [bool(t & 1) for t in tags]
    first = next(i for i in range(n) if on[i])
    seq = pts[first:] + pts[:first] + [pts[first]]
    onseq = on[first:] + on[:first] + [True]
    ctx.move_to(*seq[0])
    cur = seq[0]
    ctrl = None
    for p, o in zip(seq[1:], onseq[1:]):
        if o:
            if ctrl is None:
                ctx.line_to(*p)
            else:
                quad(ctx, cur, ctrl, p)
                ctrl = None
            cur = p
        else:
            if ctrl is not None:
                mid = ((ctrl[0] + p[0]) / 2, (ctrl[1] + p[1]) / 2)
                quad(ctx, cur, ctrl, mid)
                cur = mid
            ctrl = p
    ctx.close_path()


def quad(ctx, p0, c, p1):
    ctx.curve_to(p0[0] + 2 / 3 * (c[0] - p0[0]), p0[1] + 2 / 3 * (c[1] - p0[1]),
                 p1[0] + 2 / 3 * (c[0] - p1[0]), p1[1] + 2 / 3 * (c[1] - p1[1]), p1[0], p1[1])


CAPS = [cairo.LINE_CAP_BUTT, cairo.LINE_CAP_ROUND, cairo.LINE_CAP_SQUARE]
JOINS = [cairo.LINE_JOIN_MITER, cairo.LINE_JOIN_ROUND, cairo.LINE_JOIN_BEVEL]


def style(ctx, job):
    ctx.set_tolerance(0.001)
    ctx.set_line_width(job.get("width", 0))
    ctx.set_line_cap(CAPS[job.get("cap", 0)])
    ctx.set_line_join(JOINS[job.get("join", 0)])
    ctx.set_miter_limit(job.get("miter", 10.0))
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if job.get("evenodd") else cairo.FILL_RULE_WINDING)


def main():
    job = json.load(sys.stdin)
    if job["op"] == "extents":
        surface = cairo.ImageSurface(cairo.FORMAT_A8, 1, 1)
        ctx = cairo.Context(surface)
        style(ctx, job)
        build(ctx, job["ops"])
        ext = ctx.fill_extents() if job.get("fill") else ctx.stroke_extents()
        print("%.6f %.6f %.6f %.6f" % ext)
        return
    w, h = job["w"], job["h"]
    surface = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    ctx = cairo.Context(surface)
    style(ctx, job)
    ctx.set_antialias(cairo.ANTIALIAS_GRAY)
    ctx.translate(-job.get("tx", 0.0), -job.get("ty", 0.0))
    build(ctx, job["ops"])
    if job.get("fill"):
        ctx.fill()
    else:
        ctx.stroke()
    surface.flush()
    data = surface.get_data()
    stride = surface.get_stride()
    out = bytearray()
    for y in range(h):
        out += data[y * stride:y * stride + w]
    sys.stdout.buffer.write(bytes(out))


main()
