#!/usr/bin/env python3
"""Draws bench/chart.svg from bench/results.json, which `bench/run.sh --peers`
writes: per workload, one bar per tool (the bare shells, cresk, each peer)
on a logarithmic time axis. Python's standard library only.

Usage: bench/chart.py [results.json [chart.svg]]
"""
import json
import math
import os
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
COLOURS = {
    "bare shells": "#9e9e9e",
    "cresk": "#1b7f3b",
    "cram": "#3f6fb5",
    "shelltestrunner": "#8a5bb0",
    "clitest": "#c07a16",
    "bats": "#b8443a",
}
OTHER = "#607d8b"

LEFT, RIGHT, TOP = 130, 150, 56
BAR, GAP, GROUP_GAP, HEAD = 14, 3, 10, 20
WIDTH = 860


def label(ms):
    if ms >= 1000:
        s = ms / 1000
        return ("%.0f s" if s >= 100 else "%.1f s" if s >= 10 else "%.2f s") % s
    return ("%.0f ms" if ms >= 100 else "%.1f ms") % ms


def draw(results):
    workloads = results["workloads"]
    times = [r["ms"] for w in workloads for r in w["results"] if "ms" in r]
    times += [r["stopped_after_ms"] for w in workloads for r in w["results"] if "stopped_after_ms" in r]
    low = 10 ** math.floor(math.log10(min(times)))
    high = 10 ** math.ceil(math.log10(max(times)))
    span = WIDTH - LEFT - RIGHT

    def x(ms):
        return LEFT + span * (math.log10(ms) - math.log10(low)) / (math.log10(high) - math.log10(low))

    rows = sum(len(w["results"]) for w in workloads)
    height = TOP + rows * (BAR + GAP) + len(workloads) * (GROUP_GAP + HEAD) + 40
    out = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
        'font-family="sans-serif" font-size="12">' % (WIDTH, height, WIDTH, height),
        '<rect width="100%" height="100%" fill="#ffffff"/>',
        '<text x="%d" y="20" font-size="14" font-weight="bold">Wall time per workload '
        '(log scale; shorter is faster)</text>' % LEFT,
        '<text x="%d" y="38" fill="#555555">%s, %s</text>'
        % (LEFT, escape(results.get("taken", "")), escape(results.get("machine", ""))),
    ]
    axis_bottom = height - 34
    decade = low
    while decade <= high * 1.0001:
        px = x(decade)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#e0e0e0"/>' % (px, TOP - 6, px, axis_bottom))
        out.append('<text x="%.1f" y="%d" text-anchor="middle" fill="#555555">%s</text>'
                   % (px, axis_bottom + 16, label(decade)))
        decade *= 10
    y = TOP
    for w in workloads:
        out.append('<text x="%d" y="%d" font-weight="bold">%s</text>' % (LEFT, y + BAR - 2, escape(w["name"])))
        y += HEAD
        for r in w["results"]:
            tool = r["tool"]
            colour = COLOURS.get(tool, OTHER)
            out.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (LEFT - 8, y + BAR - 3, escape(tool)))
            if "ms" in r:
                end = x(r["ms"])
                text = label(r["ms"]) + (" (one run)" if r.get("runs") == 1 else "")
                out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>'
                           % (LEFT, y, max(end - LEFT, 1), BAR, colour))
            elif "stopped_after_ms" in r:
                end = x(r["stopped_after_ms"])
                text = "stopped after " + label(r["stopped_after_ms"])
                out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="none" stroke="%s" '
                           'stroke-dasharray="4 3"/>' % (LEFT, y, max(end - LEFT, 1), BAR, colour))
            else:
                end = LEFT
                text = "not run: " + r.get("not_run", "")
            out.append('<text x="%.1f" y="%d" fill="#333333">%s</text>' % (end + 5, y + BAR - 3, escape(text)))
            y += BAR + GAP
        y += GROUP_GAP
    out.append('</svg>')
    return "\n".join(out) + "\n"


def main(argv):
    source = argv[1] if len(argv) > 1 else os.path.join(HERE, "results.json")
    target = argv[2] if len(argv) > 2 else os.path.join(os.path.dirname(source), "chart.svg")
    with open(source, encoding="utf-8") as f:
        results = json.load(f)
    with open(target, "w", encoding="utf-8") as f:
        f.write(draw(results))


if __name__ == "__main__":
    main(sys.argv)
