#!/usr/bin/env python3
"""The client in a real X window (Xvfb, SDL's x11 driver), driven by real X input (xdotool) as a
person plays it: the login screen, a new account, the tutorial played through its script (the
hand pointer on each control it names, the lesson's messages, walking with the on-screen stick,
equipping, shooting the target, deploying and packing the capsule, the script's own way to the
main menu, the tutorial stored as done), the main menu, its settings (a toggle and the way back)
and manual (a tab's label), one match on the in-process gate and room
server (roles, head bars, the ground's cells moving under a walking role, the minimap with its map
picture, poison circle, steering with WASD, pop-up numbers on a hit, the kill feed's lines), its
end screen and the way back to the menu. Pictures are the X root window (xwd).

    window_x11_test.py --bin-dir BUILD --short-match-data TOOL [--keep DIR] [--shots DIR]

Skipped (exit 77) where Xvfb, xdotool or xwd is missing or Xvfb cannot start; --keep saves every
picture there, --shots the tutorial's steps, the match HUD, the minimap and the end screen (for
review)."""
import argparse
import json
import math
import os
import queue
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from pathlib import Path

SKIP = 77
W, H = 1280, 720
# Over the short match's data: a circle that waits long enough to look at the match and steer in
# it, then closes over 6 s, so the roles leave it one after the other and their deaths (and kill
# lines) come apart, and a poison that kills in five steps, so the numbers over a role are seen.
STAGES = [{"ratio": 0, "waitTime": 40, "decreaseTime": 6, "buff": "config/buffs/PoisonCircleStrong",
           "pointType": "Random"}]
POISON = {"triggerInterval": 0.5, "resDeltaValue": -20}


def designer_data(tool, tmp):
    made = subprocess.run([tool, str(tmp)], capture_output=True, text=True, timeout=60)
    if made.returncode != 0:
        raise Failure(f"the short match's data was not written: {made.stderr.strip()}")
    data = Path(made.stdout.strip())
    for table in data.glob("config/poison/*.json"):
        j = json.loads(table.read_text())
        j["decreseInfos"] = STAGES
        table.write_text(json.dumps(j, ensure_ascii=False, indent=1))
    buff = data / "config/buffs/PoisonCircleStrong.json"
    j = json.loads(buff.read_text())
    j.update(POISON)
    buff.write_text(json.dumps(j, ensure_ascii=False, indent=1))
    # Robots stand still (no scheduler ticks their trees): the deaths come from the circle, apart
    # and after the steps above have been taken, so the kill feed is seen with its lines.
    scene = data / "scenes/WaitingRoom.json"
    j = json.loads(scene.read_text())

    def without_bots(node):
        node["children"] = [c for c in node.get("children", []) if c.get("name") != "AIManager"]
        for c in node["children"]:
            without_bots(c)
        return node["children"]
    j["nodes"] = without_bots({"children": j["nodes"]})
    scene.write_text(json.dumps(j, ensure_ascii=False, indent=1))
    return data


class Failure(Exception):
    pass


# ---- pictures ----

class Picture:
    """An xwd dump of the root window; pixels are read as (r, g, b) where asked."""

    def __init__(self, data, name):
        self.name = name
        f = struct.unpack(">25I", data[:100])
        header_size, version, fmt, w, h = f[0], f[1], f[2], f[4], f[5]
        byte_order, bpp, self.bpl = f[7], f[11], f[12]
        ncolors = f[19]
        if version != 7 or fmt != 2 or bpp not in (24, 32):
            raise Failure(f"{name}: an xwd picture of a kind not read here (version {version}, format {fmt}, {bpp} bpp)")
        self.w, self.h = w, h
        self.data = data
        self.start = header_size + ncolors * 12
        self.step = bpp // 8
        self.order = "little" if byte_order == 0 else "big"
        self.masks = [(m, (m & -m).bit_length() - 1) for m in f[14:17]]
        # The usual 32-bit little-endian layout is read by bytes (the loops below read many).
        if self.step == 4 and self.order == "little" and [m for m, _ in self.masks] == [0xFF0000, 0xFF00, 0xFF]:
            self.at = self._at_bgrx

    def _at_bgrx(self, x, y):
        o = self.start + y * self.bpl + x * 4
        d = self.data
        return (d[o + 2], d[o + 1], d[o])

    def at(self, x, y):
        o = self.start + y * self.bpl + x * self.step
        p = int.from_bytes(self.data[o:o + self.step], self.order)
        return tuple((p & m) >> s for m, s in self.masks)

    def points(self, box, pick):
        x0, y0, x1, y1 = box
        return [(x, y) for y in range(y0, y1) for x in range(x0, x1) if pick(self.at(x, y))]

    def count(self, box, pick):
        return len(self.points(box, pick))

    def centroid(self, box, pick):
        pts = self.points(box, pick)
        if not pts:
            return None
        return (sum(p[0] for p in pts) / len(pts), sum(p[1] for p in pts) / len(pts), len(pts))

    def save_png(self, path, box=None):
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        rows = []
        for y in range(y0, y1):
            rows.append(b"\0" + bytes(v for x in range(x0, x1) for v in self.at(x, y)))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
        Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", x1 - x0, y1 - y0, 8, 2, 0, 0, 0))
                               + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))

    def row(self, y, x0, x1):
        return [self.at(x, y) for x in range(x0, x1)]


def near(c, want, tol=12):
    return all(abs(a - b) <= tol for a, b in zip(c, want))


def light(c):
    return min(c) > 200


# ---- the X server and the client ----

class Xvfb:
    def __init__(self):
        self.proc = None
        self.display = None

    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{W}x{H}x24", "-nolisten", "tcp",
                                      "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(w)
        got = b""
        deadline = time.monotonic() + 20
        os.set_blocking(r, False)
        while time.monotonic() < deadline and not got.endswith(b"\n"):
            if self.proc.poll() is not None:
                break
            try:
                chunk = os.read(r, 64)
                if not chunk:
                    break
                got += chunk
            except BlockingIOError:
                time.sleep(0.05)
        os.close(r)
        if not got.strip().isdigit():
            err = self.proc.stderr.read().decode(errors="replace")[-400:] if self.proc.poll() is not None else ""
            self.__exit__()
            raise OSError(f"Xvfb gave no display number: {err.strip() or 'no answer in 20 s'}")
        self.display = ":" + got.strip().decode()
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Client:
    """The client process; its [session] lines are read on a thread."""

    def __init__(self, cmd, env, log_path):
        self.lines = []
        self.q = queue.Queue()
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.log.write(line)
            self.log.flush()
            if line.startswith("[session] "):
                s = line[len("[session] "):].rstrip("\n")
                self.lines.append(s)
                self.q.put(s)
        self.q.put(None)

    def wait_line(self, pattern, seconds):
        """The first [session] line from now on that matches; Failure after `seconds`."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"no session line /{pattern}/ within {seconds} s")
            try:
                s = self.q.get(timeout=left)
            except queue.Empty:
                continue
            if s is None:
                raise Failure(f"the client ended (exit {self.proc.wait()}) before /{pattern}/")
            if rx.search(s):
                return s

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class Desk:
    """Real X input and pictures on one display."""

    def __init__(self, display, out_dir, keep, review=None):
        self.env = dict(os.environ, DISPLAY=display)
        self.out = out_dir
        self.keep = keep
        self.review = review
        self.shots = 0

    def save_for_review(self, picture, name, box=None):
        """A picture (or part of one) kept as the test's output, to be looked at."""
        if self.review:
            Path(self.review).mkdir(parents=True, exist_ok=True)
            picture.save_png(Path(self.review) / f"{name}.png", box)

    def x(self, *args):
        r = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True, timeout=20)
        if r.returncode != 0:
            raise Failure(f"xdotool {' '.join(map(str, args))}: {r.stderr.strip()}")
        return r.stdout

    def window(self, title, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=self.env,
                               capture_output=True, text=True, timeout=20)
            ids = r.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        raise Failure(f"no visible X window named {title!r}")

    def click(self, x, y):
        self.x("mousemove", "--sync", x, y)
        time.sleep(0.15)
        self.x("click", 1)
        time.sleep(0.3)

    def shot(self, name, keep=True):
        r = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True, timeout=30)
        if r.returncode != 0:
            raise Failure(f"xwd failed: {r.stderr.decode(errors='replace').strip()}")
        self.shots += 1
        p = Picture(r.stdout, name)
        if self.keep and keep:
            p.save_png(Path(self.keep) / f"{self.shots:02d}-{name}.png")
        return p

    def shot_until(self, name, ok, seconds):
        deadline = time.monotonic() + seconds
        while True:
            p = self.shot(name)
            if ok(p):
                return p
            if time.monotonic() > deadline:
                raise Failure(f"{name}: the picture never showed what was awaited")
            time.sleep(0.5)


def expect(cond, what):
    if not cond:
        raise Failure(what)


# ---- the tutorial ----

# Where the lesson's controls stand at 1280x720 (the match HUD's layout; screen pixels, y down).
MOVE_STICK = (320, 450)  # the move stick's node: the middle of its touch area, the left half
MOVE_REST = (200, 550)  # its circle at rest, where a thumb goes down
WEAPON_STICK = (960, 450)  # the same on the right
WEAPON_REST = (1080, 550)
WEAPON_CIRCLE = (1030, 500, 1130, 600)
PISTOL_SLOT = (708, 670)  # the weapon bar's first slot
PISTOL_BOX = (676, 638, 740, 702)
CAPSULE_BUTTON = (874, 585)
CAPSULE_BOX = (838, 549, 910, 621)
CAPSULE_STATUS = (814, 623, 934, 647)  # the line under the capsule button, once it stands
FEED = (260, 16, 1020, 166)  # the message feed at the top
JOIN_NOTICE = (520, 222, 760, 262)  # where the match HUD says "正在进入房间..."
GROUND = (18, 23, 20)  # the lesson's ground
SKIN = (240, 208, 176)  # the hand pointer (the roles' faces share it in a few pixels)
CAPSULE_SHADE = (90, 94, 102)  # the capsule button under its cool-down shade, filled once it has passed
LESSON_STEPS = ("move", "shoot", "build", "pack", "finish")


def lesson_messages(data):
    """The messages each step of the shipped tutorial script shows, by step name."""
    tree = json.loads((data / "trees/tutorial/Tutorial.json").read_text())

    def texts(node):
        if node.get("type") == "ShowMessage":
            yield node["text"]
        for c in node.get("children", []):
            yield from texts(c)
    out = {step["name"]: list(texts(step)) for step in tree["root"]["children"] if step.get("name") in LESSON_STEPS}
    missing = [s for s in LESSON_STEPS if not out.get(s)]
    if missing:
        raise Failure(f"the tutorial script shows no message in its steps {missing}")
    return out


def text_width(text, size=26):
    """About how wide the feed draws a line: a square a Chinese character, half one for the rest."""
    return sum(size if ord(ch) > 0x2000 else size // 2 for ch in text)


def feed_lines(p):
    """The feed's lines of white text as (top, bottom, width). A line is centred: its width is
    read off its left half, as the right end of a long one may run under the match's counts."""
    x0, y0, _, y1 = FEED
    lines = []
    for y in range(y0, y1):
        left = next((x for x in range(x0, W // 2) if min(p.at(x, y)) > 200), None)
        if left is None:
            continue
        if lines and y - lines[-1][1] <= 3:
            lines[-1] = [lines[-1][0], y, min(lines[-1][2], left)]
        else:
            lines.append([y, y, left])
    return [(top, bottom, 2 * (W // 2 - left)) for top, bottom, left in lines if bottom - top >= 8]


def feed_shows(p, text):
    """A line of about the text's width stands in the feed."""
    want = text_width(text)
    return any(abs(width - want) <= 0.1 * want + 12 for _, _, width in feed_lines(p))


def fingertip(p, point, drag):
    """The hand pointer's fingertip when it stands on point (for a drag, anywhere along its slide
    to the right), else None: the top of a column of skin 20 rows deep, the finger."""
    px, py = point
    x0, x1 = max(0, px - 20), min(W, px + (140 if drag else 20))
    for y in range(max(0, py - 20), min(H - 21, py + 20)):
        xs = [x for x in range(x0, x1) if p.at(x, y) == SKIN]
        if len(xs) >= 6 and p.at(xs[len(xs) // 2], y + 20) == SKIN:
            return (xs[len(xs) // 2], y)
    return None


def hand_shown(p):
    """The hand pointer anywhere on the screen."""
    return sum(1 for y in range(0, H, 3) for x in range(0, W, 3) if p.at(x, y) == SKIN) > 40


def shown(p, box):
    """Pixels of a HUD control over the ground in box."""
    return p.count(box, lambda c: not near(c, GROUND, 12))


def drag(desk, start, end, steps=6):
    """A thumb down at start, moved to end (and left there)."""
    desk.x("mousemove", "--sync", *start)
    time.sleep(0.1)
    desk.x("mousedown", 1)
    for i in range(1, steps + 1):
        desk.x("mousemove", "--sync", round(start[0] + (end[0] - start[0]) * i / steps),
               round(start[1] + (end[1] - start[1]) * i / steps))
        time.sleep(0.03)


def target_on_screen(p):
    """The middle of the target's red body, or None."""
    c = p.centroid((0, 100, W, 620), lambda c: near(c, (145, 40, 39), 20))
    return c[:2] if c and c[2] > 200 else None


def tutorial(client, desk, lessons):
    """The new player's lesson, played by its script through the HUD as a player plays it: at each
    step the hand pointer stands on the control the step names and the step's messages are in the
    feed; the script itself ends the lesson and opens the main menu (no key is pressed)."""
    def step_shown(step, point, drag_hand, seconds):
        seen = set()

        def pointer(q):
            seen.update(t for t in lessons[step] if feed_shows(q, t))
            return fingertip(q, point, drag_hand)

        p = desk.shot_until(f"tutorial-{step}", pointer, seconds)
        desk.save_for_review(p, f"tutorial-{step}")
        # The messages follow the pointer (after the guide ring's walk, at most). A line stays
        # 0.2 s a character and 1 s more: one that came with the pointer may be gone from the
        # next picture on a loaded machine, so one seen while the pointer was awaited counts.
        for text in lessons[step]:
            if text not in seen:
                desk.shot_until(f"tutorial-{step}-message", lambda q: feed_shows(q, text), 10)
        return p

    # Move: of the lesson's controls only the move stick is up, the hand sliding over it.
    p = step_shown("move", MOVE_STICK, True, 30)
    expect(p.count(JOIN_NOTICE, light) < 30, "tutorial: the notice of joining a match stays over the lesson")
    expect(shown(p, WEAPON_CIRCLE) < 200, "tutorial: the weapon stick is up before its step")
    expect(shown(p, CAPSULE_BOX) < 200, "tutorial: the capsule button is up before its step")

    # A thumb down on the stick's circle, pushed up: the role walks to the pistol ahead and picks
    # it; the thumb lets go once the pistol shows in the weapon bar, and the hand moves onto it.
    drag(desk, MOVE_REST, (MOVE_REST[0], MOVE_REST[1] - 60))
    try:
        desk.shot_until("tutorial-walk", lambda q: q.count(PISTOL_BOX, lambda c: max(c) > 120 and c != SKIN) > 200, 40)
    finally:
        desk.x("mouseup", 1)
    p = desk.shot_until("tutorial-pistol", lambda q: fingertip(q, PISTOL_SLOT, False), 10)
    desk.save_for_review(p, "tutorial-pistol")

    # A tap on the pistol equips it: the weapon stick comes up and the hand slides over it.
    desk.click(*PISTOL_SLOT)
    p = step_shown("shoot", WEAPON_STICK, True, 20)
    expect(shown(p, WEAPON_CIRCLE) > 3000, "tutorial: no weapon stick in the shoot step")

    # Shots aimed at the target (the stick dragged its way, let go) fell it.
    deadline = time.monotonic() + 60
    shots = 0
    while not fingertip(p, CAPSULE_BUTTON, False):
        expect(time.monotonic() < deadline, f"tutorial: {shots} aimed shots did not fell the target")
        t = target_on_screen(p)
        dx, dy = (t[0] - W / 2, t[1] - H / 2) if t else (0, -1)
        n = max(1.0, (dx * dx + dy * dy) ** 0.5)
        drag(desk, WEAPON_REST, (round(WEAPON_REST[0] + 60 * dx / n), round(WEAPON_REST[1] + 60 * dy / n)), 4)
        desk.x("mouseup", 1)
        shots += 1
        time.sleep(0.5)
        p = desk.shot("tutorial-shooting", keep=False)
    client.wait_line(r"^death: -1 靶子 killed by ", 10)

    # Build: the capsule button comes up under the hand; a tap deploys the capsule.
    p = step_shown("build", CAPSULE_BUTTON, False, 20)
    expect(shown(p, CAPSULE_BOX) > 3000, "tutorial: no capsule button in the build step")
    desk.click(*CAPSULE_BUTTON)
    p = step_shown("pack", CAPSULE_BUTTON, False, 20)
    expect(p.count(CAPSULE_STATUS, light) > 40, "tutorial: the capsule button does not tell the capsule stands")

    # Pack: once the cool-down's shade has filled the button again, a tap packs the capsule; the
    # hand goes, the lesson's last message shows and the script opens the main menu by itself.
    def ready(q):
        return (q.count(CAPSULE_STATUS, light) > 40 and q.count(CAPSULE_BOX, lambda c: near(c, CAPSULE_SHADE, 10)) > 2000
                and fingertip(q, CAPSULE_BUTTON, False))

    def finished(q):
        return not hand_shown(q) and feed_shows(q, lessons["finish"][0])
    deadline = time.monotonic() + 30
    while not finished(p):
        expect(time.monotonic() < deadline, "tutorial: no end of the lesson after the capsule's pack")
        if ready(p):
            desk.click(*CAPSULE_BUTTON)
            time.sleep(0.7)
        else:
            time.sleep(0.2)
        p = desk.shot("tutorial-packing", keep=False)
    desk.save_for_review(p, "tutorial-finish")
    expect(p.count(CAPSULE_STATUS, light) < 10, "tutorial: the capsule still stands at the lesson's end")
    client.wait_line(r"^scene MainUI$", 30)


# ---- the road ----

BACKGROUND = (26, 33, 51)  # the menu screens' background
MINIMAP = (1064, 104, 1256, 296)  # inside the corner map's ground (200 a side around 1160, 200)
FRAME = (217, 217, 230)  # the corner map's frame
MINIMAP_FRAME = (1056, 96, 1264, 304)  # the frame's outer edge
MOVE_THUMB = (220, 232, 245)  # the move stick's thumb at rest


def rim_colour(c):
    return c[2] > 170 and c[1] < 110 and c[0] > 110


def fit_circle(pts):
    """Least-squares circle through points: (cx, cy, r), or None when they fix no circle."""
    n = len(pts)
    if n < 10:
        return None
    sx = sum(x for x, _ in pts); sy = sum(y for _, y in pts)
    sxx = sum(x * x for x, _ in pts); syy = sum(y * y for _, y in pts); sxy = sum(x * y for x, y in pts)
    sz = [x * x + y * y for x, y in pts]
    szx = sum(z * x for z, (x, _) in zip(sz, pts)); szy = sum(z * y for z, (_, y) in zip(sz, pts)); szs = sum(sz)
    # x^2 + y^2 + D x + E y + F = 0, solved for D, E, F by Cramer's rule.
    a = [[sxx, sxy, sx], [sxy, syy, sy], [sx, sy, n]]
    b = [-szx, -szy, -szs]

    def det(m):
        return (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))
    d = det(a)
    if abs(d) < 1e-9:
        return None
    sol = []
    for i in range(3):
        m = [row[:] for row in a]
        for r in range(3):
            m[r][i] = b[r]
        sol.append(det(m) / d)
    cx, cy = -sol[0] / 2, -sol[1] / 2
    rr = cx * cx + cy * cy - sol[2]
    return (cx, cy, math.sqrt(rr)) if rr > 0 else None


def circle_spill(p, inside, frame, screen):
    """How much of the corner map's circle, continued past the map's frame, is drawn there: the
    share of the points on it (0..1) with the rim's colour near, and how many points were looked at.
    The world's own circle can cross that line on the ground, but only at a few places."""
    fit = fit_circle(p.points(inside, rim_colour))
    if not fit:
        return 0.0, 0
    cx, cy, r = fit
    fx0, fy0, fx1, fy1 = frame
    sx0, sy0, sx1, sy1 = screen
    looked = hits = 0
    for i in range(1440):
        t = i * math.pi / 720
        x, y = int(round(cx + r * math.cos(t))), int(round(cy + r * math.sin(t)))
        if fx0 - 3 <= x < fx1 + 3 and fy0 - 3 <= y < fy1 + 3:
            continue
        if not (sx0 + 2 <= x < sx1 - 2 and sy0 + 2 <= y < sy1 - 2):
            continue
        looked += 1
        if any(rim_colour(p.at(x + dx, y + dy)) for dx in (-2, 0, 2) for dy in (-2, 0, 2)):
            hits += 1
    return (hits / looked if looked else 0.0), looked


def white_icon(c):
    return min(c) > 235


def tab_label_readable(p, box):
    """The tab's background is light and its label dark: both are there in numbers."""
    lightbg = p.count(box, lambda c: min(c) > 200)
    dark = p.count(box, lambda c: max(c) < 110)
    return lightbg > 2000 and dark > 60


def settings_and_manual(client, desk):
    """The settings screen under the developer panel: a toggle changes with a click (and back),
    its back button leaves; the manual's active tab is white with a dark label."""
    desk.click(970, 490)  # "设置"
    client.wait_line(r"^scene Settings$", 20)
    time.sleep(0.8)
    box = (949, 231, 967, 249)  # the check mark of "固定摇杆"
    checked = lambda c: near(c, (51, 140, 217), 30)  # noqa: E731
    p = desk.shot("settings")
    was = p.count(box, checked) > 100
    for step in (1, 2):
        desk.click(958, 240)
        q = desk.shot_until(f"settings-toggle-{step}", lambda r: (r.count(box, checked) > 100) != was, 5)
        was = q.count(box, checked) > 100
    # "跳过教程": a new player's first match would be a scripted one against robots on another
    # map; this test plays the ordinary match, as a player who skips the tutorial matches does.
    skip = (949, 281, 967, 299)
    if not desk.shot("settings-skip").count(skip, checked) > 100:
        desk.click(958, 290)
        desk.shot_until("settings-skip-on", lambda r: r.count(skip, checked) > 100, 5)
    desk.click(100, 45)  # "返回"
    client.wait_line(r"^scene MainUI$", 20)
    time.sleep(0.5)

    desk.click(750, 490)  # "手册"
    client.wait_line(r"^scene Manual$", 20)
    time.sleep(0.8)
    items, weapons = (424, 106, 616, 154), (664, 106, 856, 154)
    p = desk.shot("manual")
    expect(tab_label_readable(p, items), "manual: the active tab's label cannot be read")
    desk.click(760, 130)  # "武器"
    desk.shot_until("manual-weapons", lambda q: tab_label_readable(q, weapons), 5)
    desk.click(100, 45)
    client.wait_line(r"^scene MainUI$", 20)
    time.sleep(0.5)


# Rows of the match view that only the world crosses: the bottom bar's buttons start at 470 and
# stand still, so a row through them pulls the match towards a shift by the ground's period.
GROUND_ROWS = (180, 250, 450)


def ground_shift(before, after, ys, x0=320, x1=960, most=200):
    """How far the ground's pattern moved along some rows (pixels, + to the right), by the best
    match of the rows together, and the mean error of that match. Several rows, and ties going to
    the smaller shift: a row across a wall repeats its blocks exactly, so alone it matches at
    several shifts."""
    rows = [(before.row(y, x0 - most, x1 + most), after.row(y, x0, x1)) for y in ys]
    best, best_err = None, None
    for s in sorted(range(-most, most + 1), key=abs):
        err = sum(abs(p[0] - q[0]) + abs(p[1] - q[1]) + abs(p[2] - q[2])
                  for a, b in rows for p, q in zip(a[most - s:most - s + len(b)], b))
        if best_err is None or err < best_err:
            best, best_err = s, err
    return best, best_err / sum(len(b) for _, b in rows)


def kill_lines(p, box=(780, 312, 1150, 492)):
    """The kill feed's lines, top to bottom, as (first row, last row) of their dark backgrounds,
    and whether a name's pixels (white or pink) spill out of them (a wrapped name)."""
    x0, y0, x1, y1 = box
    dark = [y for y in range(y0, y1) if sum(1 for x in range(x0, x1, 4) if max(p.at(x, y)) < 110) > 0.6 * (x1 - x0) / 4]
    bands = []
    for y in dark:
        if bands and y - bands[-1][1] <= 1:
            bands[-1][1] = y
        else:
            bands.append([y, y])
    # A line is 34 rows; a taller dark stretch is no line (the ground outside the map).
    bands = [tuple(b) for b in bands if 26 <= b[1] - b[0] <= 40]
    texty = lambda c: c[0] > 200 and c[1] > 120 and c[2] > 120  # noqa: E731
    if len(bands) < 2:
        # Over the dark ground outside the map the backgrounds do not stand out: the lines are
        # told apart by their names' rows instead (a line every 36 rows).
        rows = [y for y in range(y0, y1) if sum(1 for x in range(1000, 1260, 2) if texty(p.at(x, y))) >= 2]
        runs = []
        for y in rows:
            if runs and y - runs[-1][1] <= 3:
                runs[-1][1] = y
            else:
                runs.append([y, y])
        runs = [r for r in runs if 8 <= r[1] - r[0] <= 30]
        if len(runs) >= 2 and all(b[0] - a[0] >= 30 for a, b in zip(runs, runs[1:])):
            return [tuple(r) for r in runs], False
    spill = False
    if bands:
        # Only the names' column is looked at: a medkit lying on the ground just under the feed
        # is white too.
        inside = set(y for b0, b1 in bands for y in range(b0, b1 + 1))
        for y in range(max(y0, bands[0][0] - 6), min(y1, bands[-1][1] + 7)):
            if y not in inside and any(texty(p.at(x, y)) for x in range(1000, 1260, 2)):
                spill = True
    return bands, spill


def play(client, desk, lessons):
    client.wait_line(r"^window open$", 60)
    client.wait_line(r"^scene Login$", 30)
    wid = desk.window("Match client")
    geo = desk.x("getwindowgeometry", wid)
    expect(f"{W}x{H}" in geo, f"the window is not {W}x{H}: {geo.strip()}")
    expect("Position: 0,0" in geo, f"the window does not cover the screen: {geo.strip()}")

    # The login screen, with the tip a new device gets once its account was looked for.
    def login_shown(p):
        return p.count((140, 600, 1140, 650), lambda c: c[0] > 200 and c[1] > 160 and c[2] < 140) > 400
    p = desk.shot_until("login", login_shown, 20)
    expect(near(p.at(20, 20), BACKGROUND), f"login: the corner is {p.at(20, 20)}, not the background")
    expect(p.count((240, 70, 1040, 150), light) > 400, "login: no title")

    # A name typed into its field, then "进入游戏": the device account is made and confirmed.
    desk.x("windowfocus", "--sync", wid)
    desk.click(660, 240)
    name = f"xw{os.getpid() % 100000}"
    desk.x("type", "--delay", 60, name)
    time.sleep(0.3)
    desk.click(640, 450)
    grey = (115, 115, 128)
    desk.shot_until("confirm", lambda q: near(q.at(760, 460), grey, 10), 20)
    desk.click(520, 460)
    got = client.wait_line(r"^logged in as ", 30)
    expect(got == f"logged in as {name}", f"logged in under another name: {got}")

    # A new player's tutorial, played to its end.
    client.wait_line(r"^scene Tutorial$", 20)
    tutorial(client, desk, lessons)
    time.sleep(0.5)
    p = desk.shot("mainmenu")
    expect(near(p.at(20, 360), BACKGROUND), "main menu: no background")
    settings_and_manual(client, desk)

    # "在线匹配": the waiting room, then the match with robots filling the roster.
    desk.click(640, 240)
    client.wait_line(r"^scene WaitingRoom$", 20)
    client.wait_line(r"^room service: InRoom", 30)
    client.wait_line(r"^match: Running$", 60)
    roster = client.wait_line(r"^roster: ", 20)
    expect(len(roster.split()) >= 3, f"a roster of one: {roster}")

    # The match view, before the circle starts to close (40 s): the corner map's frame and the
    # sticks at rest show the HUD is up.
    def match_shown(q):
        return near(q.at(1058, 200), FRAME, 10) and near(q.at(200, H - 1 - 170), MOVE_THUMB, 25)
    p = desk.shot_until("match", match_shown, 10)
    desk.save_for_review(p, "match-hud")
    desk.save_for_review(p, "minimap", (1048, 88, 1272, 312))
    # The local role at the screen's centre: its camp circle in the self colour, its head bar above.
    green = lambda c: c[1] > 150 and c[0] < 120 and c[2] < 140  # noqa: E731
    expect(p.count((600, 340, 680, 400), green) > 400, "match: no camp circle around the local role")
    expect(p.count((600, 316, 680, 330), green) > 100, "match: no head bar above the local role")
    # The corner map: the circle (larger than the map at first) tints it and shows its rim at the
    # corners, clipped to the map; the own icon and the camera's frame in white.
    tinted = p.count(MINIMAP, lambda c: c[2] > c[1] + 10)
    expect(tinted > 20000, f"match: the poison circle tints {tinted} pixels of the minimap")
    rim = p.count(MINIMAP, rim_colour)
    expect(rim > 30, f"match: the poison circle's rim has {rim} pixels on the minimap")
    # Past the frame, the circle the map shows would go on where its rim leaves the map; the
    # world's own circle may cross that line on the ground (by where the role stands), so the share
    # of it drawn is what counts.
    spill, looked = circle_spill(p, MINIMAP, MINIMAP_FRAME, (0, 0, W, H))
    expect(looked < 50 or spill < 0.5, f"match: the circle is drawn outside the minimap ({spill:.0%} of its line past the frame)")
    icons = p.count(MINIMAP, white_icon)
    expect(icons > 60, f"match: {icons} white icon pixels on the minimap")
    # The corner map shows the map's picture: its sand-coloured ground and the grey walls (under
    # the circle's tint), not one flat colour.
    sand = p.count(MINIMAP, lambda c: c[0] > 150 and c[0] > c[1] + 15)
    walls = p.count(MINIMAP, lambda c: abs(c[0] - c[1]) < 25 and 100 < c[1] < 150 and c[2] > c[1])
    expect(sand > 5000 and walls > 300, f"match: the minimap shows no map picture ({sand} ground, {walls} wall pixels)")

    # The ground's cells move under the walking role: a short step left (room for the steps right
    # below) moves the pattern right. The camera may still glide onto the role at the start (longer
    # on a loaded machine): the step is taken once two pictures in a row show the ground still.
    settle = time.monotonic() + 10
    while time.monotonic() < settle:
        time.sleep(0.3)
        q = desk.shot("ground-still", keep=False)
        still = ground_shift(p, q, GROUND_ROWS)[0] == 0
        p = q
        if still:
            break
    # One xdotool call holds the key, so that a loaded machine's slow start of a second call does
    # not lengthen the step; the search spans more than the step, or the ground's regular cells
    # would match a step too long for it at a shorter one the other way.
    desk.x("keydown", "a", "sleep", "0.35", "keyup", "a")
    time.sleep(0.6)
    q = desk.shot("ground-step")
    shift, err = ground_shift(p, q, GROUND_ROWS, most=300)
    expect(shift is not None and shift > 10 and err < 30,
           f"the ground did not move under the walking role (shift {shift}, error {err:.0f})")
    p = q

    # Steering with the keyboard: D moves the role (the own icon and the camera's frame on the map)
    # right, W up.
    before = p.centroid(MINIMAP, white_icon)
    for key, axis, sign in (("d", 0, 1), ("w", 1, -1)):
        desk.x("keydown", key)
        time.sleep(1.2)
        desk.x("keyup", key)
        time.sleep(0.4)
        q = desk.shot(f"steer-{key}")
        after = q.centroid(MINIMAP, white_icon)
        expect(after is not None, f"steer {key}: no icons on the minimap")
        moved = (after[axis] - before[axis]) * sign
        expect(moved > 2, f"steer {key}: the minimap's white icons moved {moved:.1f} px along their axis "
                          f"({before[:2]} -> {after[:2]})")
        across = abs(after[1 - axis] - before[1 - axis])
        expect(across < moved, f"steer {key}: the icons moved across ({across:.1f} px) more than along")
        before = after

    # The circle closes on everyone: the poison's hits pop red numbers up over the local role, and
    # the deaths, coming apart, fill the kill feed with lines that do not overlap.
    red = lambda c: c[0] > 200 and c[1] < 100 and c[2] < 100  # noqa: E731
    popped, lines, feed, spilled = None, None, None, False
    # A loaded machine runs the match's clock slower and takes longer for each picture: the wait
    # is generous, and the feed is still looked at for a moment after the end is told.
    deadline = time.monotonic() + 100
    while time.monotonic() < deadline and not (popped and lines):
        q = desk.shot("poison", keep=False)
        if not popped and q.count((560, 236, 720, 306), red) > 30:
            popped = q
        bands, spill = ([], False) if lines else kill_lines(q)
        if len(bands) >= 2:
            lines, feed, spilled = bands, q, spill
        if any(s.startswith("match ended") for s in client.lines):
            deadline = min(deadline, time.monotonic() + 2)
    # Saved once the moments are past (a picture takes a while to write).
    if popped:
        desk.save_for_review(popped, "pop-up-number")
    if lines:
        desk.save_for_review(feed, "kill-feed")
    expect(popped, "no pop-up number was seen over the local role while the poison hurt it")
    expect(lines, "the kill feed never showed two lines at once")
    expect(not spilled, f"a name spills out of its kill line (wrapped): lines {lines}")

    # The end screen shows the medal.
    client.wait_line(r"^match ended: ", 60)
    client.wait_line(r"^result: rank ", 20)
    gold = lambda c: c[0] > 220 and 170 < c[1] < 240 and c[2] < 110  # noqa: E731
    e = desk.shot_until("end", lambda e: e.count((560, 200, 720, 360), gold) > 2000, 15)
    desk.save_for_review(e, "end-screen")
    # Its "返回" leaves the room: the menu follows.
    desk.click(640, 660)
    client.wait_line(r"^back at the main menu$", 30)
    p = desk.shot("menu-again")
    expect(near(p.at(20, 360), BACKGROUND), "back at the menu: no background")


# ---- a developer scene from the settings screen ----

def imgui_columns(p, box):
    """Dear ImGui's buttons in box (its default button colour), as columns left to right, each a
    list of (x0, y0, x1, y1) top first."""
    def button(c):
        return c[2] > 100 and c[2] > c[1] + 30 and c[1] > c[0] + 20
    pts = p.points(box, button)
    xs = sorted({x for x, _ in pts})
    spans, cur = [], None
    for x in xs:
        if cur and x <= cur[1] + 3:
            cur[1] = x
        else:
            cur = [x, x]
            spans.append(cur)
    columns = []
    for x0, x1 in spans:
        rows = sorted({y for x, y in pts if x0 <= x <= x1})
        bands, band = [], None
        for y in rows:
            if band and y <= band[1] + 2:
                band[1] = y
            else:
                band = [y, y]
                bands.append(band)
        found = [(x0, y0, x1, y1) for y0, y1 in bands if y1 - y0 >= 8]
        if found and x1 - x0 >= 30:
            columns.append(found)
    return columns


def developer_scene(client, desk):
    # From the main menu, "设置"; its immediate-mode panel's "NetworkTest" is the fourth button of
    # its second column (after "1920X1080", "960X540" and "Log Error").
    desk.click(970, 490)
    client.wait_line(r"^scene Settings$", 20)
    time.sleep(0.5)
    p = desk.shot("settings")
    columns = imgui_columns(p, (0, 100, 560, H))
    expect(len(columns) == 2, f"settings: the developer panel shows {len(columns)} columns of buttons")
    second = columns[1]
    expect(len(second) == 5, f"settings: the panel's second column has {len(second)} buttons")
    b = second[3]
    desk.click((b[0] + b[2]) // 2, (b[1] + b[3]) // 2)
    client.wait_line(r"^scene NetworkTest$", 20)
    time.sleep(0.5)
    # The network-simulation dialog's switch: its check mark shows once it is on.
    box = (925, 70, 946, 91)
    check = lambda c: c[1] > 150 and c[0] < 90 and c[2] < 110  # noqa: E731
    p = desk.shot("networktest")
    expect(p.count(box, check) < 20, "network test: the simulation switch is on before it was pressed")
    expect(p.count((880, 108, 1200, 134), light) > 30, "network test: no lag label on the dialog")
    desk.click(935, 80)
    desk.shot_until("networktest-on", lambda q: q.count(box, check) > 100, 10)
    # Its "返回" leaves for the main menu.
    desk.click(1040, 660)
    client.wait_line(r"^scene MainUI$", 20)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--short-match-data", required=True, help="the short_match_data tool of the build")
    ap.add_argument("--keep", help="save the pictures into this folder (PNG)")
    ap.add_argument("--shots", help="save the tutorial's steps, the match HUD, the minimap and the end screen into this folder")
    a = ap.parse_args()
    for tool in ("Xvfb", "xdotool", "xwd"):
        if not shutil.which(tool):
            print(f"window_x11_test: skipped: no {tool} (scripts/setup installs xvfb, xdotool and x11-apps)")
            return SKIP
    client_bin = Path(a.bin_dir) / "app" / "client"
    if not client_bin.exists():
        print(f"window_x11_test: no client at {client_bin}")
        return 1
    with tempfile.TemporaryDirectory(prefix="mc-window-x11-") as tmp:
        tmp = Path(tmp)
        try:
            data = designer_data(a.short_match_data, tmp)
            lessons = lesson_messages(data)
        except Failure as f:
            print(f"window_x11_test: error: {f}")
            return 1
        try:
            xvfb = Xvfb().__enter__()
        except OSError as e:
            print(f"window_x11_test: skipped: {e}")
            return SKIP
        client = None
        try:
            env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
            env.update(DISPLAY=xvfb.display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
            # The X libraries SDL loads (libdbus, and X and GL libraries it opens and closes again)
            # keep allocations to the exit, which LeakSanitizer reports without names it could be
            # told to pass over; the client's own leaks are watched by the offscreen tests.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
            cmd = [str(client_bin), "--window", "--size", f"{W}x{H}", "--data-dir", str(tmp / "client"),
                   "--designer-data", str(data), "--seconds", "300"]
            client = Client(cmd, env, tmp / "client.log")
            desk = Desk(xvfb.display, tmp, a.keep, a.shots)
            play(client, desk, lessons)
            developer_scene(client, desk)
            code = client.stop()
            client.reader.join(10)
            expect("stopped" in client.lines, "the client did not say it stopped")
            expect(code == 0, f"the client exited with {code}")
            # The lesson's end was stored on the device: the next login goes to the main menu.
            prefs = json.loads((tmp / "client" / "prefs.json").read_text())
            done = [v for k, v in prefs.items() if k.endswith(".isFinishTutorial")]
            expect(done == ["True"], f"the tutorial is not stored as done ({done})")
            errors = [s for s in client.lines if s.startswith("error:")]
            expect(not errors, "error lines: " + "; ".join(errors))
            print(f"window_x11_test: passed on {xvfb.display}: " + " | ".join(client.lines))
            return 0
        except Failure as f:
            print(f"window_x11_test: FAILED: {f}")
            print("session lines:\n  " + "\n  ".join(client.lines if client else []))
            log = (tmp / "client.log")
            if log.exists():
                print("client output (last 60 lines):\n" + "".join(log.read_text(errors="replace").splitlines(True)[-60:]))
            return 1
        finally:
            if client:
                client.stop()
            xvfb.__exit__()


if __name__ == "__main__":
    sys.exit(main())
