#!/usr/bin/env python3
"""Draws track.png from a solution.csv of orbilink_replay: the horizontal track coloured by
status and, given a truth, a second panel of the horizontal error against time.

usage: orbilink_plot_track.py solution.csv track.png [--truth LAT,LON,H [--span FROM,TO] | --errors FILE]
       orbilink_plot_track.py --check      exit 0 when matplotlib can be imported, else 3
--truth: a point truth; --span: the GPS seconds (since 1980) over which the point holds, the
error panel showing only those rows; --errors: a table of "gps_seconds,status,h_m" lines, each
row's horizontal distance to a receiver's own fixed position of its second.
The image is always 1200 x 600 pixels; the script prints one line saying what it drew."""
import csv
import math
import os
import sys

STATUS = {1: ("single", "tab:red"), 2: ("dgps", "tab:orange"), 4: ("fixed", "tab:green"),
          5: ("float", "tab:blue"), 6: ("ppp", "tab:purple")}
A, E2 = 6378137.0, 0.0066943799901413165  # WGS 84


def local_metres(lat0):
    """Metres per degree of latitude and longitude at lat0 (radii of curvature of WGS 84)."""
    s = math.sin(math.radians(lat0))
    n = A / math.sqrt(1.0 - E2 * s * s)
    m = n * (1.0 - E2) / (1.0 - E2 * s * s)
    return math.radians(1.0) * m, math.radians(1.0) * n * math.cos(math.radians(lat0))


def main(argv):
    if argv[1:] == ["--check"]:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            return 3
        return 0
    span = None
    if len(argv) == 7 and argv[3] == "--truth" and argv[5] == "--span":
        span = [float(v) for v in argv[6].split(",")]
        argv = argv[:5]
    if len(argv) not in (3, 5) or (len(argv) == 5 and argv[3] not in ("--truth", "--errors")):
        sys.stderr.write(__doc__)
        return 2
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError as e:
        sys.stderr.write("%s: matplotlib is not installed (%s); install python3-matplotlib\n" % (argv[2], e))
        return 3
    truth = [float(v) for v in argv[4].split(",")] if len(argv) == 5 and argv[3] == "--truth" else None
    errors = None  # (GPS seconds, status, horizontal distance m) against the receiver's solution
    if len(argv) == 5 and argv[3] == "--errors":
        with open(argv[4]) as f:
            errors = [(float(t), int(s), float(h)) for t, s, h in
                      (line.strip().split(",") for line in f if line.strip())]
    rows = []
    with open(argv[1], newline="") as f:
        for r in csv.DictReader(f):
            status = int(r["status"])
            if status in STATUS and r["gps_week"] and r["lat_deg"]:
                rows.append((int(r["gps_week"]) * 604800.0 + float(r["gps_seconds"]), status,
                             float(r["lat_deg"]), float(r["lon_deg"])))
    fig = plt.figure(figsize=(12, 6), dpi=100)
    panels = 2 if truth or errors is not None else 1
    track = fig.add_subplot(1, panels, 1)
    if rows:
        lat0, lon0 = (truth[0], truth[1]) if truth else (rows[0][2], rows[0][3])
        mlat, mlon = local_metres(lat0)
        for status, (name, colour) in STATUS.items():
            pts = [((r[3] - lon0) * mlon, (r[2] - lat0) * mlat) for r in rows if r[1] == status]
            if pts:
                track.scatter([p[0] for p in pts], [p[1] for p in pts], s=6, c=colour,
                              label="%s (%d)" % (name, len(pts)))
        if truth:
            track.plot([0], [0], "k+", markersize=14, label="truth")
        track.legend(loc="best", fontsize=8)
    track.set_xlabel("east (m)")
    track.set_ylabel("north (m)")
    track.set_title("horizontal track by status")
    track.set_aspect("equal", adjustable="datalim")
    track.grid(True, alpha=0.3)
    plotted = 0
    if panels == 2:
        err = fig.add_subplot(1, 2, 2)
        if truth and rows:
            points = [(r[0], r[1], math.hypot((r[3] - truth[1]) * mlon, (r[2] - truth[0]) * mlat)) for r in rows
                      if span is None or span[0] <= r[0] <= span[1]]
        else:
            points = [e for e in errors or [] if e[1] in STATUS]
        if points:
            t0 = rows[0][0] if rows else points[0][0]
            for status, (name, colour) in STATUS.items():
                pts = [(p[0] - t0, max(p[2], 1e-4)) for p in points if p[1] == status]
                if pts:
                    err.scatter([p[0] for p in pts], [p[1] for p in pts], s=6, c=colour, label=name)
            plotted = len(points)
            err.set_yscale("log")
            err.legend(loc="best", fontsize=8)
        err.set_xlabel("time from the first row (s)")
        if truth:
            err.set_ylabel("horizontal distance from the truth (m)")
            err.set_title("horizontal error against the truth point" +
                          ("" if span is None else " (the rows of its span)"))
        else:
            err.set_ylabel("horizontal distance from the receiver's fixed position (m)")
            err.set_title("horizontal error against the receiver's own fixed solution")
        err.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(argv[2], dpi=100)
    # The picture's own name: the program writes it in a private folder and moves it into the
    # results folder, which it names itself.
    name = os.path.basename(argv[2])
    if panels == 2:
        print("%s: the track and the horizontal error of %d rows against the %s" %
              (name, plotted, ("truth point" if span is None else "truth point over its span") if truth
               else "receiver's own fixed solution"))
    else:
        print("%s: the track (no truth)" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
