#!/usr/bin/env python3
"""Writes the image assets of the CoreUI resource bundle into CoreUI/Resources/bundle/.

Icons are single-colour glyph outlines taken from the Material Design Icons font that
Debian packages (fonts-materialdesignicons-webfont, SIL OFL 1.1); they are drawn in
black and tinted at run time. The logo, the genre cards, the effect pictures and the
backgrounds are drawn here. Run it again after changing a table; the output is
deterministic.
"""
import math
import os
import random
import re
import sys

FONT = "/usr/share/fonts/svg/materialdesignicons-webfont/materialdesignicons-webfont.svg"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bundle")

ICONS = {
    "Icons/Menu/Duplicate": "content-copy",
    "Icons/Menu/Save": "content-save",
    "Icons/Menu/Trash": "delete",
    "Icons/Menu/sample-menu": "dots-horizontal",
    "Icons/tab/create": "plus-circle-outline",
    "Icons/tab/create-fill": "plus-circle",
    "Icons/tab/project": "folder-outline",
    "Icons/tab/project-fill": "folder",
    "Icons/tab/profile": "account-outline",
    "Icons/tab/profile-fill": "account",
    "Icons/common/add": "plus",
    "Icons/common/add_new": "plus-box",
    "Icons/common/calendar-download": "calendar-clock",
    "Icons/common/card-icon": "cards-outline",
    "Icons/common/check": "check",
    "Icons/common/copy": "content-copy",
    "Icons/common/cut": "content-cut",
    "Icons/common/delete": "delete",
    "Icons/common/download": "download",
    "Icons/common/effect": "auto-fix",
    "Icons/common/filter-horizontal": "tune",
    "Icons/common/folder-music": "library-music",
    "Icons/common/tiled-layout": "view-grid",
    "Icons/common/logout-02": "logout",
    "Icons/common/microphone-solid": "microphone",
    "Icons/common/minus-circle-solid": "minus-circle",
    "Icons/common/music": "music-note",
    "Icons/common/nav-arrow-left": "chevron-left",
    "Icons/common/nav-arrow-right": "chevron-right",
    "Icons/common/open-new-window": "open-in-new",
    "Icons/common/pause-solid": "pause",
    "Icons/common/play-solid": "play",
    "Icons/common/plus-circle": "plus-circle-outline",
    "Icons/common/plus-circle-solid": "plus-circle",
    "Icons/common/redo": "redo",
    "Icons/common/refresh": "refresh",
    "Icons/common/remove-square": "minus-box",
    "Icons/common/settings-01": "settings",
    "Icons/common/skip-prev-solid": "skip-previous",
    "Icons/common/sound-high": "volume-high",
    "Icons/common/sound-high-solid": "volume-high",
    "Icons/common/sound-low": "volume-low",
    "Icons/common/sound-min": "volume-medium",
    "Icons/common/sound-off": "volume-off",
    "Icons/common/square-solid": "stop",
    "Icons/common/undo": "undo",
    "Icons/common/volume": "volume-high",
    "Icons/common/volume_mute": "volume-off",
    "Icons/common/warning-triangle": "alert-outline",
    "Icons/common/warning-triangle-solid": "alert",
    "Icons/common/xmark": "close",
    "Icons/common/record": "record",
    # glyphs for system symbols the kit draws itself
    "Icons/system/minus": "minus",
    "Icons/system/plus": "plus",
    "Icons/system/play-fill": "play",
    "Icons/system/xmark-circle-fill": "close-circle",
    "Icons/system/arrow-up": "arrow-up",
    "Icons/system/music-note-list": "playlist-plus",
}

GRADIENT = ["#FF5F9E", "#C46BFF", "#7C6CFF", "#4FA8FF", "#3EE0C8"]

GENRES = [  # card asset, two base colours, motif
    ("hip-hop", "#FF8A3D", "#6B1FA8", "bars"),
    ("trap", "#FF3D6E", "#25103A", "diagonal"),
    ("rnb", "#C86BFF", "#3A0F4F", "rings"),
    ("lo-fi", "#E9A779", "#3B2C55", "dots"),
    ("afro", "#FFC23D", "#B3261E", "waves"),
    ("ambient", "#5CE1E6", "#1B2A6B", "glow"),
    ("city-pop", "#FF7EB6", "#3B3BFF", "grid"),
    ("jazz", "#F2C14E", "#1F3A5F", "rings"),
    ("rock", "#FF4B2B", "#2B1A1A", "diagonal"),
    ("pop", "#FF6FD8", "#3813C2", "dots"),
    ("acoustic", "#E6B980", "#5B3A29", "waves"),
    ("orchestra", "#D4AF37", "#2A1B3D", "rings"),
    ("funk", "#FF9F1C", "#7B2CBF", "bars"),
    ("drum-n-bass", "#00F5A0", "#0B1D51", "diagonal"),
    ("techno", "#3EE0C8", "#111133", "grid"),
    ("house", "#4FA8FF", "#5A189A", "waves"),
]

EFFECTS = [("Velvet", "#B23A6F", "#2A0E2E"), ("Prism", "#7C6CFF", "#0F1E3A"),
           ("Haze", "#8FA3BF", "#1D2333"), ("Grit", "#E0662B", "#261510"),
           ("Neon", "#3EE0C8", "#1A0B3A"), ("Orbit", "#4FA8FF", "#0A1230")]


def write(name, text):
    path = os.path.join(OUT, name + ".svg")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def glyphs():
    src = open(FONT, encoding="utf-8").read()
    table = {}
    for m in re.finditer(r"<glyph\b([^>]*)/>", src, re.S):
        attrs = dict(re.findall(r'([\w-]+)="([^"]*)"', m.group(1)))
        if "glyph-name" in attrs and "d" in attrs:
            table[attrs["glyph-name"]] = attrs["d"].strip()
    return table


def icon_svg(d):
    # Font units: 512 per em, baseline at 448 with y up; flip into a 24-unit box.
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 512 512">'
            '<path transform="translate(0 448) scale(1 -1)" fill="#000000" d="%s"/></svg>\n' % d)


def metronome_svg():
    # The font has no metronome: a tapered case with its window, the pendulum leaning
    # right and its weight, drawn on the glyphs' 24-unit grid.
    case = "M8.6 2H15.4L20 22H4Z M10.1 4H13.9L16.4 15H7.6Z"
    pendulum = "M11.1 17.4L16.2 4.6L17.6 5.2L12.5 18Z"
    weight = "M13.4 9.6L16.1 10.7L15.3 12.7L12.6 11.6Z"
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
            '<path fill="#000000" fill-rule="evenodd" d="%s"/><path fill="#000000" d="%s"/>'
            '<path fill="#000000" d="%s"/></svg>\n' % (case, pendulum, weight))


def logo_svg():
    bars = []
    heights = [10, 18, 26, 18, 10]
    for i, h in enumerate(heights):
        x = 14 + i * 9
        bars.append('<rect x="%d" y="%g" width="5" height="%d" rx="2.5" fill="#FFFFFF"/>' % (x, 32 - h / 2, h))
    stops = "".join('<stop offset="%g" stop-color="%s"/>' % (i / 4, c) for i, c in enumerate(GRADIENT))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">'
            '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">%s</linearGradient></defs>'
            '<rect width="64" height="64" rx="16" fill="url(#g)"/>%s</svg>\n' % (stops, "".join(bars)))


def motif(kind, w, h, rnd, colour):
    out = []
    if kind == "bars":
        n = 18
        bw = w / (n * 1.6)
        for i in range(n):
            bh = h * (0.15 + 0.55 * abs(math.sin(i * 0.7 + rnd.random())))
            x = w * 0.08 + i * bw * 1.6
            out.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" rx="%.1f" fill="%s" opacity="%.2f"/>'
                       % (x, h - bh - h * 0.08, bw, bh, bw / 2, colour, 0.18 + 0.25 * rnd.random()))
    elif kind == "rings":
        cx, cy = w * (0.65 + 0.2 * rnd.random()), h * (0.3 + 0.4 * rnd.random())
        for i in range(7):
            out.append('<circle cx="%.1f" cy="%.1f" r="%.1f" fill="none" stroke="%s" stroke-width="%.1f" opacity="%.2f"/>'
                       % (cx, cy, 20 + i * 26, colour, 1.5 + i * 0.4, 0.35 - i * 0.04))
    elif kind == "waves":
        for i in range(6):
            y0 = h * (0.35 + i * 0.09)
            pts = []
            for s in range(0, 41):
                x = w * s / 40
                y = y0 + math.sin(s / 40 * math.pi * 2.5 + i * 0.8) * h * 0.08
                pts.append("%.1f,%.1f" % (x, y))
            out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2.5" stroke-linecap="round" opacity="%.2f"/>'
                       % (" ".join(pts), colour, 0.45 - i * 0.06))
    elif kind == "diagonal":
        for i in range(-6, 14):
            x = i * w / 10
            out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="0" stroke="%s" stroke-width="%.1f" opacity="%.2f"/>'
                       % (x, h, x + h * 0.8, colour, 3 + 6 * rnd.random(), 0.08 + 0.14 * rnd.random()))
    elif kind == "dots":
        for gx in range(16):
            for gy in range(10):
                r = 2 + 5 * abs(math.sin(gx * 0.5 + gy * 0.3))
                out.append('<circle cx="%.1f" cy="%.1f" r="%.1f" fill="%s" opacity="%.2f"/>'
                           % (w * (gx + 0.5) / 16, h * (gy + 0.5) / 10, r, colour, 0.08 + 0.18 * (gx / 16)))
    elif kind == "grid":
        horizon = h * 0.55
        for i in range(11):
            y = horizon + (h - horizon) * (i / 10) ** 1.8
            out.append('<line x1="0" y1="%.1f" x2="%d" y2="%.1f" stroke="%s" stroke-width="1.5" opacity="0.35"/>' % (y, w, y, colour))
        for i in range(-10, 11):
            out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%d" stroke="%s" stroke-width="1.5" opacity="0.3"/>'
                       % (w / 2 + i * 12, horizon, w / 2 + i * 70, h, colour))
        out.append('<circle cx="%.1f" cy="%.1f" r="%.1f" fill="%s" opacity="0.55"/>' % (w / 2, horizon, h * 0.28, colour))
    elif kind == "glow":
        for i in range(5):
            out.append('<circle cx="%.1f" cy="%.1f" r="%.1f" fill="%s" opacity="0.18" filter="url(#soft)"/>'
                       % (w * rnd.random(), h * rnd.random(), h * (0.2 + 0.3 * rnd.random()), colour))
    return "".join(out)


def picture_svg(w, h, c1, c2, kind, seed):
    rnd = random.Random(seed)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
            '<defs>'
            '<linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
            '<radialGradient id="hl" cx="0.2" cy="0.15" r="0.8"><stop offset="0" stop-color="#FFFFFF" stop-opacity="0.35"/><stop offset="1" stop-color="#FFFFFF" stop-opacity="0"/></radialGradient>'
            '<linearGradient id="shade" x1="0" y1="0" x2="0" y2="1"><stop offset="0.45" stop-color="#000000" stop-opacity="0"/><stop offset="1" stop-color="#000000" stop-opacity="0.55"/></linearGradient>'
            '<filter id="soft" x="-50%%" y="-50%%" width="200%%" height="200%%"><feGaussianBlur stdDeviation="18"/></filter>'
            '</defs>'
            '<rect width="%d" height="%d" fill="url(#bg)"/>%s'
            '<rect width="%d" height="%d" fill="url(#hl)"/><rect width="%d" height="%d" fill="url(#shade)"/></svg>\n'
            % (w, h, w, h, c1, c2, w, h, motif(kind, w, h, rnd, "#FFFFFF"), w, h, w, h))


def background_svg(w, h, glows):
    parts = []
    for (x, y, r, c, o) in glows:
        parts.append('<radialGradient id="g%d" cx="%g" cy="%g" r="%g" gradientUnits="userSpaceOnUse">'
                     '<stop offset="0" stop-color="%s" stop-opacity="%g"/><stop offset="1" stop-color="%s" stop-opacity="0"/></radialGradient>'
                     % (len(parts), x * w, y * h, r * w, c, o, c))
    rects = "".join('<rect width="%d" height="%d" fill="url(#g%d)"/>' % (w, h, i) for i in range(len(glows)))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d"><defs>%s</defs>'
            '<rect width="%d" height="%d" fill="#0E0E12"/>%s</svg>\n' % (w, h, w, h, "".join(parts), w, h, rects))


def no_project_svg():
    stops = "".join('<stop offset="%g" stop-color="%s"/>' % (i / 4, c) for i, c in enumerate(GRADIENT))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="320" height="240" viewBox="0 0 320 240">'
            '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">%s</linearGradient></defs>'
            '<rect x="70" y="56" width="180" height="128" rx="18" fill="#26262E" transform="rotate(-8 160 120)"/>'
            '<rect x="70" y="56" width="180" height="128" rx="18" fill="#1C1C22" stroke="#34343F" stroke-width="2" transform="rotate(5 160 120)"/>'
            '<rect x="80" y="66" width="160" height="108" rx="14" fill="url(#g)" opacity="0.9"/>'
            '<path d="M178 92v38.5a13 13 0 1 1-8-12V100l-22 6v32.5a13 13 0 1 1-8-12V100z" fill="#FFFFFF" opacity="0.95"/>'
            '<circle cx="262" cy="54" r="6" fill="#7C6CFF"/><circle cx="52" cy="192" r="4" fill="#3EE0C8"/>'
            '<circle cx="276" cy="186" r="3" fill="#FF5F9E"/></svg>\n' % stops)


def main():
    table = glyphs()
    missing = [g for g in ICONS.values() if g not in table]
    if missing:
        sys.exit("glyphs not in the font: %s" % ", ".join(missing))
    for name, glyph in ICONS.items():
        write(name, icon_svg(table[glyph]))
    write("Icons/common/Logo", logo_svg())
    write("Icons/common/metronome", metronome_svg())
    for i, (name, c1, c2, kind) in enumerate(GENRES):
        write("Images/%s-card" % name, picture_svg(480, 300, c1, c2, kind, i))
    kinds = ["rings", "glow", "waves", "diagonal", "grid", "rings"]
    for i, (name, c1, c2) in enumerate(EFFECTS):
        write("Effects/" + name, picture_svg(256, 256, c1, c2, kinds[i], 100 + i))
    write("Images/song-editor-background", background_svg(1600, 1000, [
        (0.15, 0.1, 0.6, "#7C6CFF", 0.22), (0.9, 0.9, 0.7, "#3EE0C8", 0.12), (0.75, 0.05, 0.4, "#FF5F9E", 0.10)]))
    write("Images/prompt-view-background", background_svg(1200, 800, [
        (0.5, 0.0, 0.7, "#C46BFF", 0.25), (0.0, 1.0, 0.6, "#4FA8FF", 0.15)]))
    write("Images/no-project-images", no_project_svg())


if __name__ == "__main__":
    main()
