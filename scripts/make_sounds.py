#!/usr/bin/env python3
"""Writes the small WAV files of data/audio (tones and noise, made here) and adds each as the
"sound" of its event in data/audio/events.json. Run again after changing the table."""
import json
import math
import os
import random
import wave

RATE = 8000
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "audio")


def tone(notes, seconds_each, volume=0.35, shape="sine"):
    out = []
    for f in notes:
        n = int(RATE * seconds_each)
        for i in range(n):
            t = i / RATE
            env = min(1.0, i / 200.0, (n - i) / 400.0)
            if shape == "square":
                v = 1.0 if math.sin(2 * math.pi * f * t) >= 0 else -1.0
            else:
                v = math.sin(2 * math.pi * f * t)
            out.append(v * volume * env)
    return out


def noise(seconds, volume=0.3, decay=6.0, seed=1):
    rnd = random.Random(seed)
    n = int(RATE * seconds)
    return [rnd.uniform(-1, 1) * volume * math.exp(-decay * i / n) for i in range(n)]


def write(rel, samples):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(RATE)
        w.writeframes(bytes(int(128 + max(-1, min(1, s)) * 127) for s in samples))


# event path -> (file, samples)
SOUNDS = {
    "event:/MUS/Main": ("mus/main.wav", tone([262, 330, 392, 330], 0.5, 0.25)),
    "event:/MUS/ReadyGo": ("mus/ready_go.wav", tone([440, 440, 440, 880], 0.4, 0.3, "square")),
    "event:/MUS/Game": ("mus/game.wav", tone([196, 247, 294, 247], 0.5, 0.25)),
    "event:/MUS/Game2": ("mus/game2.wav", tone([220, 277, 330, 277], 0.5, 0.25)),
    "event:/MUS/GameEnd": ("mus/game_end.wav", tone([523, 392, 330, 262], 0.5, 0.3)),
    "event:/AMB/Map": ("amb/map.wav", noise(2.0, 0.08, 0.0, 7)),
    "event:/SFX/Role/Dead": ("sfx/role_dead.wav", tone([220, 165, 110], 0.15, 0.4, "square")),
    "event:/SFX/Role/AddHp": ("sfx/role_add_hp.wav", tone([523, 659, 784], 0.1)),
    "event:/SFX/Role/RemoveHp": ("sfx/role_remove_hp.wav", noise(0.2, 0.4, 8.0, 2)),
    "event:/SFX/Role/AddShield": ("sfx/role_add_shield.wav", tone([392, 523], 0.1)),
    "event:/SFX/Role/RemoveShield": ("sfx/role_remove_shield.wav", noise(0.15, 0.35, 6.0, 3)),
    "event:/SFX/Role/AddEnergyShield": ("sfx/role_add_energy_shield.wav", tone([660, 880, 990], 0.08)),
    "event:/SFX/Role/RemoveEnergyShield": ("sfx/role_remove_energy_shield.wav", tone([990, 660], 0.1)),
    "event:/SFX/Role/EnterGrass": ("sfx/role_enter_grass.wav", noise(0.3, 0.2, 3.0, 4)),
    "event:/SFX/Role/DumbFire": ("sfx/role_dumb_fire.wav", tone([120], 0.15, 0.4, "square")),
    "event:/SFX/Role/Win": ("sfx/role_win.wav", tone([523, 659, 784, 1047], 0.2)),
    "event:/UI/SelectSkin": ("sfx/ui_select_skin.wav", tone([784, 1047], 0.06, 0.3)),
    "event:/UI/Win": ("sfx/ui_win.wav", tone([659, 784, 1047, 1319], 0.15, 0.3)),
    "event:/SFX/Role/Fail": ("sfx/role_fail.wav", tone([392, 311, 262], 0.25)),
    "event:/SFX/Role/AllyMapSight": ("sfx/role_ally_map_sight.wav", tone([880, 1175], 0.1)),
    "event:/SFX/Conveyor/SpeedUp": ("sfx/conveyor_up.wav", tone([300, 320], 0.25, 0.15, "square")),
    "event:/SFX/Conveyor/SlowDown": ("sfx/conveyor_down.wav", tone([200, 180], 0.25, 0.15, "square")),
    "event:/SFX/Skill/Reading": ("sfx/skill_reading.wav", tone([440, 466], 0.25, 0.15)),
    "event:/VO/Self/Dead": ("vo/dead.wav", tone([300, 200], 0.3, 0.3)),
    "event:/VO/Ally/Dead": ("vo/dead.wav", None),
    "event:/VO/Enemy/Dead": ("vo/dead.wav", None),
    "event:/VO/Self/FollowMe": ("vo/follow_me.wav", tone([350, 450, 550], 0.15, 0.3)),
    "event:/VO/Ally/FollowMe": ("vo/follow_me.wav", None),
    "event:/VO/Self/ThereAreItems": ("vo/items.wav", tone([500, 400, 500], 0.15, 0.3)),
    "event:/VO/Ally/ThereAreItems": ("vo/items.wav", None),
    "event:/VO/Self/Retreat": ("vo/retreat.wav", tone([600, 300], 0.2, 0.3)),
    "event:/VO/Ally/Retreat": ("vo/retreat.wav", None),
    "event:/VO/Self/RemoveHp": ("vo/remove_hp.wav", tone([250], 0.3, 0.3)),
    "event:/VO/Self/PickGoodWeapon": ("vo/good_weapon.wav", tone([400, 600, 800], 0.15, 0.3)),
}


def main():
    for path, (rel, samples) in SOUNDS.items():
        if samples is not None:
            write(rel, samples)
    cat_path = os.path.join(ROOT, "events.json")
    with open(cat_path) as f:
        text = f.read()
    for path, (rel, _) in SOUNDS.items():
        key = '"%s": {' % path
        at = text.find(key)
        if at < 0:
            print("not in the catalogue:", path)
            continue
        end = at + len(key)
        if text.find('"sound"', end, text.find("}", end)) >= 0:
            continue
        text = text[:end] + ' "sound": "%s",' % rel + text[end:]
    with open(cat_path, "w") as f:
        f.write(text)

if __name__ == "__main__":
    main()
