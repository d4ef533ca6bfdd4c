#!/usr/bin/env python3
"""Draws the game's pictures (icons, minimap marks, the medal, bar backgrounds, the ground's tiles,
the map pieces' tops and the loading pictures) from simple shapes into data/pictures, and writes
data/sprites.json, the table of sprite ids the data names. Run again after changing the table;
the pictures are committed, so a build needs no run. Needs Pillow (Debian: python3-pil)."""
import json
import math
import os
import random
import sys

try:
    from PIL import Image, ImageDraw, ImageFilter, ImageFont
except ImportError:
    # The system's Python has Debian's Pillow where another Python comes first on the path.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    sys.exit("make_pictures: needs Pillow (apt-get install python3-pil)")

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
OUT = "pictures"
SS = 4  # drawn this many times larger, then shrunk: smooth edges

OUTLINE = (24, 26, 32, 255)


def canvas(w, h):
    img = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img)


def s(v):
    return [c * SS for c in v] if isinstance(v, (list, tuple)) else v * SS


def done(img, w, h):
    return img.resize((w, h), Image.LANCZOS)


def shade(c, f):
    return tuple(max(0, min(255, int(v * f))) for v in c[:3]) + ((c[3],) if len(c) > 3 else (255,))


# ---- icons (64 x 64, transparent, dark outline so they read on any background) ----

def icon(draw_fn):
    img, d = canvas(64, 64)
    draw_fn(d)
    return done(img, 64, 64)


def rect(d, box, fill, width=2.5, radius=3):
    d.rounded_rectangle(s(box), radius=s(radius), fill=fill, outline=OUTLINE, width=int(s(width)))


def poly(d, pts, fill, width=2.5):
    d.polygon([(x * SS, y * SS) for x, y in pts], fill=fill, outline=OUTLINE)
    d.line([(x * SS, y * SS) for x, y in pts + pts[:1]], fill=OUTLINE, width=int(s(width)), joint="curve")


def pistol(metal, grip, plus=False):
    def f(d):
        rect(d, (8, 18, 54, 31), metal)                       # slide
        rect(d, (50, 20, 58, 29), shade(metal, 0.8))           # muzzle
        poly(d, [(14, 29), (30, 29), (27, 52), (12, 52)], grip)  # grip
        d.arc(s((26, 26, 40, 42)), 0, 180, fill=OUTLINE, width=int(s(2.5)))  # trigger guard
        if plus:
            rect(d, (40, 38, 60, 44), (255, 240, 120, 255), 2, 1)
            rect(d, (47, 31, 53, 51), (255, 240, 120, 255), 2, 1)
    return f


def shotgun(metal, stock):
    def f(d):
        poly(d, [(4, 34), (20, 28), (24, 40), (6, 46)], stock)    # stock
        rect(d, (18, 26, 60, 33), metal)                           # barrel
        rect(d, (22, 33, 44, 40), shade(metal, 0.75))              # pump
        rect(d, (18, 30, 26, 44), shade(stock, 0.85), 2, 2)        # grip
    return f


def grenade(d):
    d.ellipse(s((14, 18, 50, 58)), fill=(86, 140, 60, 255), outline=OUTLINE, width=int(s(2.5)))
    for y in (30, 40):
        d.line(s((17, y, 47, y)), fill=shade((86, 140, 60), 0.6), width=int(s(2)))
    rect(d, (26, 10, 38, 20), (150, 150, 160, 255), 2, 2)
    d.ellipse(s((36, 4, 48, 16)), outline=OUTLINE, width=int(s(2.5)))


def bouncer(d):
    for i, r in enumerate((26, 20)):
        d.arc(s((32 - r, 36 - r, 32 + r, 36 + r)), 200, 340, fill=(120, 200, 255, 255 - i * 80), width=int(s(3)))
    d.ellipse(s((18, 26, 46, 54)), fill=(60, 140, 235, 255), outline=OUTLINE, width=int(s(2.5)))
    d.ellipse(s((24, 31, 32, 39)), fill=(200, 230, 255, 255))


def medkit(d):
    rect(d, (8, 14, 56, 54), (245, 245, 245, 255), 2.5, 6)
    rect(d, (26, 8, 38, 16), (200, 200, 205, 255), 2, 2)
    d.rectangle(s((28, 20, 36, 48)), fill=(220, 40, 40, 255))
    d.rectangle(s((18, 30, 46, 38)), fill=(220, 40, 40, 255))


def armor(d):
    poly(d, [(32, 6), (54, 14), (52, 36), (32, 58), (12, 36), (10, 14)], (70, 120, 220, 255))
    poly(d, [(32, 14), (46, 19), (45, 34), (32, 49), (19, 34), (18, 19)], (130, 175, 245, 255), 1.5)


def crate(d):
    wood = (176, 120, 64, 255)
    rect(d, (8, 8, 56, 56), wood, 2.5, 3)
    for x in (8, 24, 40):
        d.line(s((x + 8, 10, x + 8, 54)), fill=shade(wood, 0.75), width=int(s(1.5)))
    d.line(s((12, 12, 52, 52)), fill=shade(wood, 0.6), width=int(s(4)))
    d.line(s((52, 12, 12, 52)), fill=shade(wood, 0.6), width=int(s(4)))
    d.rectangle(s((8, 8, 56, 56)), outline=OUTLINE, width=int(s(2.5)))


def chip(d):
    rect(d, (12, 12, 52, 52), (60, 64, 76, 255), 2.5, 4)
    for i in range(4):
        for x0, y0, x1, y1 in ((17 + i * 9, 4, 20 + i * 9, 12), (17 + i * 9, 52, 20 + i * 9, 60),
                               (4, 17 + i * 9, 12, 20 + i * 9), (52, 17 + i * 9, 60, 20 + i * 9)):
            d.rectangle(s((x0, y0, x1, y1)), fill=(200, 180, 90, 255))
    poly(d, [(35, 16), (22, 35), (31, 35), (27, 48), (42, 28), (33, 28)], (240, 70, 50, 255), 1.5)


def knife(d):
    poly(d, [(10, 54), (40, 16), (52, 8), (48, 22), (18, 58)], (200, 206, 218, 255))
    rect(d, (6, 50, 20, 62), (90, 70, 56, 255), 2, 2)


def capsule(open_):
    def f(d):
        shell, cap = (90, 190, 230, 255), (235, 240, 245, 255)
        if open_:
            d.pieslice(s((8, 22, 56, 62)), 0, 180, fill=shell, outline=OUTLINE, width=int(s(2.5)))
            d.pieslice(s((8, 2, 56, 42)), 180, 360, fill=cap, outline=OUTLINE, width=int(s(2.5)))
        else:
            d.ellipse(s((8, 8, 56, 56)), fill=shell, outline=OUTLINE, width=int(s(2.5)))
            d.pieslice(s((8, 8, 56, 56)), 180, 360, fill=cap, outline=OUTLINE, width=int(s(2.5)))
            d.line(s((8, 32, 56, 32)), fill=OUTLINE, width=int(s(2.5)))
            d.ellipse(s((27, 27, 37, 37)), fill=(250, 210, 80, 255), outline=OUTLINE, width=int(s(2)))
    return f


def stone_wall(d):
    grey = (140, 144, 154, 255)
    for y0, xs in ((8, (6, 30)), (24, (6, 18, 42)), (40, (6, 30))):
        for i, x0 in enumerate(xs):
            x1 = xs[i + 1] if i + 1 < len(xs) else 58
            rect(d, (x0, y0, x1, y0 + 16), shade(grey, 1.0 - 0.08 * i), 2, 2)


def check(d):
    d.line(s((14, 34, 27, 47, 50, 18)), fill=(80, 220, 110, 255), width=int(s(8)), joint="curve")


def lock(d):
    d.arc(s((20, 8, 44, 36)), 180, 360, fill=OUTLINE, width=int(s(6)))
    d.line(s((20, 22, 20, 30)), fill=OUTLINE, width=int(s(6)))
    d.line(s((44, 22, 44, 30)), fill=OUTLINE, width=int(s(6)))
    rect(d, (14, 28, 50, 58), (230, 190, 70, 255), 2.5, 4)
    d.ellipse(s((28, 38, 36, 46)), fill=OUTLINE)


FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"


def count_badge(n):
    """A stack's count as a round badge with its number (64 x 64)."""
    img, d = canvas(64, 64)
    d.ellipse(s((4, 4, 60, 60)), fill=(30, 32, 40, 220), outline=(250, 250, 250, 255), width=int(s(3)))
    try:
        font = ImageFont.truetype(FONT, s(34 if n < 10 else 28))
    except OSError:
        font = ImageFont.load_default()
    d.text((32 * SS, 31 * SS), str(n), fill=(255, 255, 255, 255), font=font, anchor="mm")
    return done(img, 64, 64)


def tip_panel(lines):
    """A map sign's board: a dark panel with its lines of text (320 x 120)."""
    w, h = 320, 120
    img, d = canvas(w, h)
    d.rounded_rectangle(s((3, 3, w - 3, h - 3)), radius=s(14), fill=(28, 34, 44, 235), outline=(250, 214, 90, 255),
                        width=int(s(4)))
    try:
        font = ImageFont.truetype(FONT, s(30))
    except OSError:
        font = ImageFont.load_default()
    step = h / (len(lines) + 1)
    for i, line in enumerate(lines):
        d.text((w / 2 * SS, step * (i + 1) * SS), line, fill=(255, 255, 255, 255), font=font, anchor="mm")
    return done(img, w, h)


def capsule_floor():
    """The capsule region's floor (128 x 128): a light grid of its cells, stretched over the region."""
    img, d = canvas(128, 128)
    d.rectangle(s((0, 0, 128, 128)), fill=(120, 200, 235, 120))
    for k in range(0, 129, 32):
        d.line(s((k, 0, k, 128)), fill=(230, 250, 255, 200), width=int(s(2)))
        d.line(s((0, k, 128, k)), fill=(230, 250, 255, 200), width=int(s(2)))
    return done(img, 128, 128)


BRICK = (186, 84, 56, 255)


def bricks(n):
    def f(d):
        rows = [(10, 36, 54, 52), (14, 20, 50, 36), (18, 4, 46, 20)][:n]
        for box in rows:
            rect(d, box, BRICK, 2.5, 2)
            x0, y0, x1, y1 = box
            d.line(s(((x0 + x1) / 2, y0 + 2, (x0 + x1) / 2, y1 - 2)), fill=shade(BRICK, 0.65), width=int(s(1.5)))
    return f


# Two stacked logs, the wood a role gathers for building.
def logs(d):
    wood = (176, 120, 64, 255)
    for y0 in (30, 10):
        rect(d, (6, y0, 58, y0 + 20), wood, 2.5, 9)
        d.line(s((16, y0 + 10, 40, y0 + 10)), fill=shade(wood, 0.7), width=int(s(1.5)))
        d.ellipse(s((44, y0 + 3, 56, y0 + 17)), fill=shade(wood, 1.25), outline=OUTLINE, width=int(s(2)))


def unknown(d):
    d.ellipse(s((12, 8, 52, 46)), fill=(235, 235, 225, 255), outline=OUTLINE, width=int(s(2.5)))
    rect(d, (20, 38, 44, 56), (235, 235, 225, 255), 2.5, 3)
    for x in (18, 34):
        d.ellipse(s((x, 22, x + 12, 34)), fill=OUTLINE)
    for x in (27, 32, 37):
        d.line(s((x, 46, x, 55)), fill=OUTLINE, width=int(s(2)))


# ---- the minimap's marks (24 x 24): self with a white rim, allies blue, enemies red ----

def mark(fill, rim, rim_w):
    img, d = canvas(24, 24)
    d.ellipse(s((1, 1, 23, 23)), fill=rim)
    d.ellipse(s((1 + rim_w, 1 + rim_w, 23 - rim_w, 23 - rim_w)), fill=fill)
    return done(img, 24, 24)


# ---- the rank medal (180 x 180) ----

def medal():
    img, d = canvas(180, 180)
    gold, dark = (255, 205, 60, 255), (196, 140, 30, 255)
    d.ellipse(s((6, 6, 174, 174)), fill=dark)
    d.ellipse(s((16, 16, 164, 164)), fill=gold)
    d.ellipse(s((30, 30, 150, 150)), outline=dark, width=int(s(4)))
    pts = []
    for k in range(10):
        r = 52 if k % 2 == 0 else 22
        a = -math.pi / 2 + k * math.pi / 5
        pts.append((90 + r * math.cos(a), 92 + r * math.sin(a)))
    d.polygon([(x * SS, y * SS) for x, y in pts], fill=(255, 246, 200, 255), outline=dark)
    return done(img, 180, 180)


# ---- the energy bar's background, one per grid count (320 x 16) ----

def energy(grids):
    img, d = canvas(320, 16)
    d.rectangle(s((0, 0, 320, 16)), fill=(30, 32, 40, 230))
    w = 320 / grids
    for g in range(grids):
        d.rectangle(s((g * w + 2, 2, (g + 1) * w - 2, 14)), fill=(70, 74, 90, 255))
    return done(img, 320, 16)


# ---- the hurt flash over the screen (320 x 180, stretched): a thin red rim at the edges ----

def hurt():
    w, h = 320, 180
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            dx = abs(x - w / 2) / (w / 2)
            dy = abs(y - h / 2) / (h / 2)
            e = max(0.0, max(dx, dy) - 0.86) / 0.14
            px[x, y] = (220, 20, 20, int(190 * min(1.0, e) ** 1.5))
    return img


# ---- a solid disc (64 x 64) for round controls: the sticks' thumbs, the cool-down's pie ----

def disc():
    img, d = canvas(64, 64)
    d.ellipse(s((1, 1, 63, 63)), fill=(255, 255, 255, 255))
    return done(img, 64, 64)


# ---- inventory slot frames (96 x 96) ----

def slot(filled):
    img, d = canvas(96, 96)
    d.rounded_rectangle(s((2, 2, 94, 94)), radius=s(12), fill=(20, 24, 34, 170 if filled else 110),
                        outline=(230, 230, 240, 230 if filled else 120), width=int(s(3)))
    return done(img, 96, 96)


# ---- the ground and the map pieces ----

PX = 64  # pixels per world unit of the ground tile
SAND = (184, 168, 126)
SAND2 = (172, 156, 116)


def edge_arrow():
    """The edge-of-screen arrow, pointing right (the HUD turns it), white so a colour tints it."""
    img, d = canvas(64, 64)
    poly(d, [(6, 20), (34, 20), (34, 8), (60, 32), (34, 56), (34, 44), (6, 44)], (255, 255, 255, 255), width=3)
    return done(img, 64, 64)


def ground_tile():
    """4 x 4 cells of one unit, a checker of 2 x 2 blocks (the pieces' footprint), thin lines at
    every cell: a role walking over it is seen to move."""
    n = 4 * PX
    img = Image.new("RGBA", (n, n), SAND + (255,))
    d = ImageDraw.Draw(img)
    for by in range(2):
        for bx in range(2):
            if (bx + by) % 2:
                d.rectangle((bx * 2 * PX, by * 2 * PX, (bx + 1) * 2 * PX - 1, (by + 1) * 2 * PX - 1), fill=SAND2 + (255,))
    rnd = random.Random(5)
    for _ in range(140):  # grit
        x, y = rnd.randrange(n), rnd.randrange(n)
        c = shade(SAND, rnd.uniform(0.82, 0.95))
        d.ellipse((x, y, x + rnd.randrange(2, 5), y + rnd.randrange(2, 4)), fill=c)
    line = shade(SAND, 0.78)
    for k in range(5):
        v = min(n - 1, k * PX)
        d.line((v, 0, v, n), fill=line, width=2)
        d.line((0, v, n, v), fill=line, width=2)
    return img


def stone_top():
    n = 128
    img = Image.new("RGBA", (n, n), (118, 122, 132, 255))
    d = ImageDraw.Draw(img)
    rnd = random.Random(2)
    blocks = [(0, 0, 64, 42), (64, 0, 128, 42), (0, 42, 40, 86), (40, 42, 92, 86), (92, 42, 128, 86),
              (0, 86, 70, 128), (70, 86, 128, 128)]
    for x0, y0, x1, y1 in blocks:
        c = shade((140, 144, 154), rnd.uniform(0.9, 1.08))
        d.rectangle((x0 + 3, y0 + 3, x1 - 3, y1 - 3), fill=c)
        d.line((x0 + 3, y0 + 3, x1 - 3, y0 + 3), fill=shade(c, 1.15), width=3)
    d.rectangle((0, 0, n - 1, n - 1), outline=(70, 72, 80, 255), width=4)
    return img


def brick_top():
    n = 128
    img = Image.new("RGBA", (n, n), (120, 60, 44, 255))
    d = ImageDraw.Draw(img)
    for row in range(6):
        y0 = row * 21 + 2
        off = 0 if row % 2 == 0 else -22
        for col in range(4):
            x0 = off + col * 44 + 2
            d.rectangle((x0, y0, x0 + 40, y0 + 17), fill=shade(BRICK, 1.0 - 0.06 * ((row + col) % 3)))
    d.rectangle((0, 0, n - 1, n - 1), outline=(80, 40, 30, 255), width=4)
    return img


def wood_top():
    n = 128
    wood = (172, 116, 60)
    img = Image.new("RGBA", (n, n), wood + (255,))
    d = ImageDraw.Draw(img)
    for k in range(1, 4):
        d.line((k * 32, 0, k * 32, n), fill=shade(wood, 0.72), width=3)
    d.line((10, 10, n - 10, n - 10), fill=shade(wood, 0.6), width=12)
    d.line((n - 10, 10, 10, n - 10), fill=shade(wood, 0.6), width=12)
    d.rectangle((0, 0, n - 1, n - 1), outline=shade(wood, 0.45), width=8)
    return img


def grass_top():
    """Blades of dark green over a darker bed, its edge ragged and see-through."""
    n = 128
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((4, 4, n - 5, n - 5), radius=22, fill=(38, 92, 40, 235))
    rnd = random.Random(9)
    for _ in range(160):
        x, y = rnd.uniform(8, n - 8), rnd.uniform(12, n - 6)
        h = rnd.uniform(8, 18)
        lean = rnd.uniform(-5, 5)
        c = (rnd.randrange(50, 80), rnd.randrange(120, 146), rnd.randrange(44, 64), 255)
        d.line((x, y, x + lean, y - h), fill=c, width=3)
    return img


def loading_picture(map_file):
    """The map from above: its ground, walls, bricks and grass, 640 x 360 with the map centred."""
    level = json.load(open(os.path.join(DATA, "scenes", "Maps", map_file)))
    root = level["nodes"][0]
    size = next(c for c in root["components"] if c["type"] == "CustomMap")
    mw, mh = size["width"], size["height"]
    img = Image.new("RGBA", (640, 360), (24, 30, 28, 255))
    d = ImageDraw.Draw(img)
    k = 340 / max(mw, mh)
    ox, oy = 320, 180

    def box(x, z, half, fill):
        d.rectangle((ox + (x - half) * k, oy - (z + half) * k, ox + (x + half) * k, oy - (z - half) * k), fill=fill)
    box(0, 0, mw / 2, SAND + (255,))
    colours = {"Pieces/Wall": (128, 132, 142, 255), "Pieces/BrickWall": BRICK, "Pieces/Grass": (46, 110, 46, 255),
               "Pieces/WoodBox": (172, 116, 60, 255)}

    def walk(n):
        t = n.get("template")
        if t in colours and "position" in n:
            p = n["position"]
            box(p[0], p[2], 1, colours[t])
        for c in n.get("children", []):
            walk(c)
    walk(root)
    return img


# The nearby-item list's toggle: a tray of items, open (items showing) or shut (a bar).
def nearby_toggle(shown):
    img, d = canvas(40, 64)
    d.rounded_rectangle(s((2, 2, 38, 62)), radius=s(8), fill=(30, 44, 38, 230), outline=OUTLINE, width=int(s(2)))
    if shown:
        for y in (12, 28, 44):
            rect(d, (10, y, 30, y + 10), (110, 210, 140, 255), 2, 2)
    else:
        rect(d, (10, 28, 30, 38), (120, 130, 140, 255), 2, 2)
    return done(img, 40, 64)


def main():
    sprites = {}

    def put(sprite_id, img):
        rel = f"{OUT}/{sprite_id}.png"
        path = os.path.join(DATA, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        img.save(path, optimize=True)
        sprites[sprite_id] = rel

    put("weapons/pistol", icon(pistol((150, 156, 170, 255), (90, 70, 56, 255))))
    put("weapons/pistolplus", icon(pistol((120, 170, 235, 255), (60, 70, 110, 255), plus=True)))
    put("weapons/shotgun", icon(shotgun((130, 136, 150, 255), (150, 96, 54, 255))))
    put("weapons/shotgungold", icon(shotgun((250, 200, 70, 255), (170, 110, 50, 255))))
    put("weapons/grenade", icon(grenade))
    put("weapons/bouncer", icon(bouncer))
    put("items/medkit", icon(medkit))
    put("items/armor", icon(armor))
    put("items/woodbox", icon(crate))
    put("plugins/damage", icon(chip))
    put("res/brick", icon(bricks(1)))
    put("res/wood", icon(logs))
    put("tips/poison", tip_panel(["毒圈会不断缩小", "待在圈里才安全"]))
    put("tips/chest", tip_panel(["走近宝箱就能打开", "里面有武器和道具"]))
    for n in range(11):
        put(f"res/count{n}", count_badge(n))
    put("weapons/knife", icon(knife))
    put("items/capsule_close", icon(capsule(False)))
    put("items/capsule_open", icon(capsule(True)))
    put("items/wall", icon(stone_wall))
    put("capsule/floor", capsule_floor())
    put("slots/empty", slot(False))
    put("slots/check", icon(check))
    put("slots/lock", icon(lock))
    put("killfeed/unknown", icon(unknown))
    put("minimap/self", mark((60, 200, 90, 255), (255, 255, 255, 255), 4))
    put("minimap/ally", mark((70, 150, 255, 255), (20, 30, 60, 255), 3))
    put("minimap/enemy", mark((235, 60, 50, 255), (60, 10, 10, 255), 3))
    put("ui/medal", medal())
    for g in (1, 2, 3, 4):
        put(f"hud/energy{g}", energy(g))
    put("hud/hurt", hurt())
    put("hud/disc", disc())
    put("hud/slot_empty", slot(False))
    put("hud/slot_full", slot(True))
    put("hud/nearby_shown", nearby_toggle(True))
    put("hud/nearby_hidden", nearby_toggle(False))
    put("hud/edge_arrow", edge_arrow())
    put("ground/tile", ground_tile())
    put("pieces/wall", stone_top())
    put("pieces/brickwall", brick_top())
    put("pieces/woodbox", wood_top())
    put("pieces/grass", grass_top())
    for m in ("Map01", "Map02"):
        put(f"textures/loading/{m}", loading_picture(m + ".json"))
    with open(os.path.join(DATA, "sprites.json"), "w") as f:
        json.dump(dict(sorted(sprites.items())), f, indent=1)
        f.write("\n")
    print(f"make_pictures: {len(sprites)} pictures in data/{OUT}")


if __name__ == "__main__":
    main()
