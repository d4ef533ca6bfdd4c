#!/usr/bin/env python3
"""Writes the skeletal figures of the interactive map pieces (data/skeletons/<Name>.json) from
plain shapes: regions and circles on one or two bones, with the animations their configs name.
Run from the repository root; the files are checked in, so run it again after a change here."""
import json
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "skeletons")


def region(w, h, color, x=0.0, y=0.0):
    a = {"type": "region", "width": w, "height": h, "color": color}
    if x:
        a["x"] = x
    if y:
        a["y"] = y
    return a


def circle(r, color):
    return {"type": "circle", "radius": r, "color": color}


def pulse(bone, duration, peak):
    return {"duration": duration, "bones": {bone: {"scale": [[0, 1, 1], [duration / 2, peak, peak], [duration, 1, 1]]}}}


def flash(slot, duration, color_from, color_to):
    return {"duration": duration, "slots": {slot: {"color": [[0, color_from], [duration, color_to]]}}}


def spin(bone, duration):
    return {"duration": duration, "bones": {bone: {"rotate": [[0, 0], [duration / 2, 180], [duration, 360]]}}}


def figure(name, parts, animations):
    """parts: [(slot, bone, attachment)]; every bone hangs from root."""
    bones = [{"name": "root"}]
    for _, bone, _ in parts:
        if not any(b["name"] == bone for b in bones):
            bones.append({"name": bone, "parent": "root"})
    return {
        "name": name,
        "bones": bones,
        "slots": [{"name": s, "bone": b, "attachment": s} for s, b, _ in parts],
        "skins": {"default": {s: {s: a} for s, _, a in parts}},
        "animations": animations,
    }


def idle(duration=1.0):
    return {"duration": duration}


FIGURES = [
    figure("Chest", [("box", "body", region(1.6, 1.1, "#a0662e")), ("lid", "lid", region(1.7, 0.3, "#d4a040", y=0.45))],
           {"idle": idle(), "open": pulse("lid", 0.4, 1.3)}),
    figure("BigChest", [("box", "body", region(2.2, 1.5, "#7a3ea0")), ("lid", "lid", region(2.3, 0.4, "#f0c040", y=0.6))],
           {"idle": idle(), "open": pulse("lid", 0.4, 1.3)}),
    figure("FlashPad", [("pad", "body", circle(0.9, "#3090ff")), ("core", "core", circle(0.4, "#c0e8ff"))],
           {"idle": idle(), "born": pulse("body", 0.5, 1.2), "trigger": pulse("core", 0.3, 1.8),
            "ready": {"duration": 1.0, "bones": {"core": {"scale": [[0, 1, 1], [0.5, 1.15, 1.15], [1, 1, 1]]}}}}),
    figure("Trap", [("plate", "body", circle(0.8, "#606060")), ("spike", "spike", region(0.3, 0.9, "#d03030"))],
           {"idle": idle(), "born": pulse("body", 0.5, 1.2), "trigger": pulse("spike", 0.3, 2.0)}),
    figure("BuffPad", [("pad", "body", region(1.8, 1.8, "#30b050")), ("arrow", "arrow", region(0.4, 1.0, "#e0ffe0"))],
           {"idle": idle(), "born": pulse("body", 0.5, 1.2), "trigger": pulse("arrow", 0.4, 1.5)}),
    figure("LookoutTower", [("base", "body", region(2.6, 2.6, "#8a6a40")), ("flag", "flag", region(0.5, 1.4, "#f0f0f0", y=0.8))],
           {"idle": idle(), "born": pulse("body", 0.5, 1.1), "towerOff": idle(),
            "towerOn": flash("flag", 1.0, "#ffe040", "#ffffff")}),
    figure("Turret", [("base", "body", circle(0.9, "#505a70")), ("barrel", "head", region(0.3, 1.2, "#202020", y=0.5))],
           {"idle": idle(), "born": pulse("body", 0.5, 1.2)}),
    figure("Conveyor", [("belt", "body", region(1.9, 1.9, "#404040")), ("arrow", "arrow", region(0.5, 1.2, "#f0d020"))],
           {"idle": {"duration": 1.0, "bones": {"arrow": {"translate": [[0, 0, -0.4], [1.0, 0, 0.4]]}}}}),
    figure("Fire", [("flame", "body", circle(0.7, "#ff6010")), ("heart", "heart", circle(0.35, "#ffe060"))],
           {"idle": {"duration": 0.6, "bones": {"body": {"scale": [[0, 1, 1], [0.3, 1.15, 0.9], [0.6, 1, 1]]}}}}),
    figure("Windmill", [("hub", "hub", circle(0.25, "#c0c0c0")), ("blade", "blades", region(2.4, 0.3, "#e0e0e0"))],
           {"idle": idle()}),
    figure("GrassTuft", [("tuft", "body", circle(1.1, "#2f8a2f"))],
           {"idle": idle(), "rustle": {"duration": 0.4, "bones": {"body": {"rotate": [[0, 0], [0.1, 8], [0.3, -8], [0.4, 0]]}}}}),
    figure("ShootWall", [("wall", "body", region(2.0, 2.0, "#7090a0")), ("glow", "glow", region(1.6, 0.2, "#80e0ff00", y=0.9))],
           {"idle": idle(), "shootEnter": flash("glow", 0.3, "#80e0ff00", "#80e0ffff"),
            "shootIdle": flash("glow", 1.0, "#80e0ffff", "#80e0ffc0"),
            "shootExit": flash("glow", 0.3, "#80e0ffff", "#80e0ff00")}),
    # A map sign: the post stands; the board grows out of it while the local role is near.
    *[figure(f"TipsBoard{name.capitalize()}",
             [("post", "post", region(0.16, 1.2, "#8a6a40", y=0.6)),
              ("board", "board", {"type": "region", "width": 3.2, "height": 1.2, "y": 1.8, "sprite": f"tips/{name}"})],
             {"hidden": {"duration": 0.1, "bones": {"board": {"scale": [[0, 0, 0], [0.1, 0, 0]]}}},
              "show": {"duration": 0.25, "bones": {"board": {"scale": [[0, 0, 0], [0.18, 1.1, 1.1], [0.25, 1, 1]]}}},
              "shown": idle(),
              "hide": {"duration": 0.2, "bones": {"board": {"scale": [[0, 1, 1], [0.2, 0, 0]]}}}})
      for name in ("poison", "chest")],
    figure("GenerateSpot", [("ring", "body", circle(1.2, "#ffd04080")), ("core", "core", circle(0.3, "#fff0a0"))],
           {"idle": idle(), "prepare": pulse("body", 0.6, 1.25), "generate": pulse("core", 0.5, 3.0)}),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in FIGURES:
        with open(os.path.join(OUT, f["name"] + ".json"), "w", encoding="utf-8") as out:
            json.dump(f, out, indent=1, ensure_ascii=False)
            out.write("\n")
    print(f"[session] wrote {len(FIGURES)} piece figures to data/skeletons")


if __name__ == "__main__":
    main()
