"""The picture of a scenario run, drawn with gnuplot from Prometheus's query
API: above, how many servers are in each health condition (and unreachable or
silent) over the run; below, the timeline of every alert the scenario caused,
one row each, with the steps that caused and cleared it."""

from __future__ import annotations

import subprocess
from pathlib import Path

import check

CONDITIONS = [  # series title, PromQL, colour
    ("health ok", 'count(mvxHealthMibStatsCondition{job="mvx",mvxHealthMibStatsCondition="ok"} == 1)', "#2a9d3a"),
    ("health degraded", 'count(mvxHealthMibStatsCondition{job="mvx",mvxHealthMibStatsCondition="degraded"} == 1)',
     "#e0a000"),
    ("health failed", 'count(mvxHealthMibStatsCondition{job="mvx",mvxHealthMibStatsCondition="failed"} == 1)',
     "#d02020"),
    ("unreachable", 'count(up{job="mvx"} == 0)', "#404040"),
    ("agent silent", 'count(ALERTS{alertname="MvxAgentSilent",alertstate="firing"})', "#7030a0"),
]


def draw(query_range, run: check.Run, prom: list[check.Episode], out: Path, work: Path) -> None:
    """query_range(expr, start, end, step) -> Prometheus's result list."""
    start, until = run.start, run.until
    step = 1.0
    series = []
    for title, expr, colour in CONDITIONS:
        rows = {}
        for r in query_range(expr, start - 2 * run.scenario.interval, until, step):
            rows.update((float(t), float(v)) for t, v in r["values"])
        series.append(rows)
    # A count of nothing is no sample: none at every time another series has one.
    times = sorted(set().union(*series))
    plots = []
    for n, ((title, _, colour), rows) in enumerate(zip(CONDITIONS, series)):
        path = work / f"condition{n}.dat"
        with open(path, "w") as f:
            for t in times:
                value = rows.get(t, 0)
                f.write(f"{t - start:.1f} {value:g}\n" if value > 0 else f"{t - start:.1f} NaN\n")
        plots.append(f"'{path}' using 1:2 with steps lw 2 lc rgb '{colour}' title '{title}'")

    caused = [e for e in prom if e.start > start]
    caused.sort(key=lambda e: (run.instances.get(e.labels.get("instance", ""), 0), e.start))
    bars = work / "alerts.dat"
    names = []
    with open(bars, "w") as f:
        for row, e in enumerate(caused):
            server = run.instances.get(e.labels.get("instance", ""), 0)
            end = (e.end or until) - start
            begin = e.start - start
            names.append(f'"server {server} {e.alert}" {row}')
            colour = 0xD02020 if e.labels.get("severity") == "critical" else 0xE0A000
            f.write(f"{(begin + end) / 2:.1f} {row} {begin:.1f} {end:.1f} {row - 0.35} {row + 0.35} {colour}\n")
    steps = work / "steps.dat"
    with open(steps, "w") as f:
        for s in run.scenario.ordered_steps():
            at = run.step_times.get(s.line)
            if at is not None and s.expectations:
                f.write(f"{at - start:.1f}\n")

    height = 480 + 18 * len(caused)
    script = f"""
set terminal pngcairo size 1200,{height} font 'DejaVu Sans,10'
set output '{out}'
set multiplot layout 2,1 title "{run.scenario.name}: {len(run.machines)} servers, interval {run.scenario.interval:g}s"
set lmargin 30
set rmargin 4
set xrange [{-2 * run.scenario.interval:g}:{until - start:g}]
set grid
set key top left horizontal
set ylabel 'servers (logarithmic; none: no line)'
set logscale y
set yrange [0.7:{len(run.machines) * 3:g}]
plot {', '.join(plots)}
set ylabel ''
unset logscale y
set yrange [-1:{max(len(caused), 1)}]
set ytics ({', '.join(names) if names else '"" 0'})
set xlabel 'seconds from the start of the scenario (dashed: a step with expectations; red: critical, amber: warning)'
set key off
plot '{steps}' using 1:(-1):(0):({max(len(caused), 1) + 1}) with vectors nohead dt 2 lc rgb '#909090', \\
     '{bars}' using 1:2:3:4:5:6:7 with boxxyerror fs solid 0.8 lc rgb variable
unset multiplot
"""
    (work / "plot.gp").write_text(script)
    subprocess.run(["gnuplot", str(work / "plot.gp")], check=True, capture_output=True, text=True)
