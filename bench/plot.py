#!/usr/bin/env python3
"""Draws bench/ratios.svg from bench/results.json: for each row of the
comparison, how many times pcx's time each other tool takes (log scale),
with the 5x goal marked.

usage: plot.py [results.json] [ratios.svg]"""

import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BAR, GAP, LEFT, WIDTH, TOP = 16, 14, 250, 420, 52
COLOURS = {"pcx -j 1": "#7f7f7f", "ImageMagick": "#1f77b4", "pcxtoppm": "#2ca02c", "ppmtopcx": "#2ca02c",
           "GraphicsMagick": "#ff7f0e", "FFmpeg": "#d62728", "Pillow": "#9467bd"}


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "results.json")
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "ratios.svg")
    with open(source) as f:
        results = json.load(f)
    bars = [(row["row"], t["tool"], t["ratio"]) for row in results["rows"] for t in row["tools"]
            if t["tool"] != "pcx" and not t.get("reference")]
    top = max(10.0, max(r for _, _, r in bars) * 1.2)
    scale = lambda r: LEFT + WIDTH * math.log10(max(r, 0.1) / 0.5) / math.log10(top / 0.5)
    rows = list(dict.fromkeys(name for name, _, _ in bars))
    height = TOP + sum(GAP + BAR * sum(1 for n, _, _ in bars if n == row) for row in rows) + 40
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{LEFT + WIDTH + 60}" height="{height}" '
           'font-family="sans-serif" font-size="11">',
           f'<text x="{LEFT}" y="16" font-size="13">time of each tool / time of pcx (log scale; higher is better for pcx)</text>']
    for tick in (0.5, 1, 2, 5, 10, 20, 50, 100, 200):
        if tick <= top:
            x = scale(tick)
            dash = ' stroke-dasharray="4 3" stroke="#d62728"' if tick == 5 else ' stroke="#ddd"'
            svg.append(f'<line x1="{x:.1f}" y1="{TOP - 8}" x2="{x:.1f}" y2="{height - 30}"{dash}/>')
            svg.append(f'<text x="{x:.1f}" y="{height - 16}" text-anchor="middle">{tick:g}x</text>')
    y = TOP
    for row in rows:
        svg.append(f'<text x="6" y="{y + 11}" font-weight="bold">{row}</text>')
        y += GAP
        for name, tool, ratio in bars:
            if name != row:
                continue
            colour = COLOURS.get(tool, "#444")
            svg.append(f'<text x="{LEFT - 6}" y="{y + 11}" text-anchor="end">{tool}</text>')
            svg.append(f'<rect x="{LEFT}" y="{y + 2}" width="{scale(ratio) - LEFT:.1f}" height="{BAR - 4}" fill="{colour}"/>')
            svg.append(f'<text x="{scale(ratio) + 4:.1f}" y="{y + 11}">{ratio:.1f}x</text>')
            y += BAR
    svg.append(f'<text x="{scale(5) + 4:.1f}" y="{TOP - 10}" fill="#d62728">goal 5x</text>')
    svg.append("</svg>")
    with open(target, "w") as f:
        f.write("\n".join(svg) + "\n")
    print(target)


if __name__ == "__main__":
    main()
