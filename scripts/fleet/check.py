"""The checker of a fleet run: what Prometheus and Alertmanager saw, held
against what the scenario and the machines' starting state cause.

Every expectation holds or is reported:
- each alert the machines cause at the start is firing when the scenario
  starts, as many of each as the baseline says, and stays firing unless a
  step clears it;
- each alert a step fires starts firing within the bound (two intervals and
  the longest scrape) after the step, and not before it; each that a step
  clears resolves within the bound after that step, and not before it;
- an alert a step may fire resolves again within twice the bound;
- no other alert fires, in Prometheus or in Alertmanager;
- Alertmanager lists every alert Prometheus fires within a few seconds of
  Prometheus firing it, and drops it as soon after Prometheus resolved it;
- every server is scraped at every interval, and the servers that serve the
  agent's records have them at every scrape, apart from the gaps the
  scenario makes (a kill or block until the restart or unblock, and the
  bound after it).
"""

from __future__ import annotations

import dataclasses
from collections import defaultdict

from scenario import Expectation, Scenario, Step

# A scrape counts as missed when the next comes this many intervals later.
MISSED = 1.5
# Prometheus sends an alert to Alertmanager after the evaluation that fired or
# resolved it, and the alerts are polled once a second: Alertmanager's listing
# follows Prometheus's by this much at most.
ALERTMANAGER_LAG = 5.0
SILENT = "MvxAgentSilent"


@dataclasses.dataclass
class Episode:
    """An alert firing from `start` to `end` (None: still firing at the end)."""

    alert: str
    labels: dict[str, str]
    start: float
    end: float | None

    def key(self) -> frozenset:
        return frozenset(self.labels.items())

    def text(self) -> str:
        extra = ",".join(f"{k}={v}" for k, v in sorted(self.labels.items()) if k not in ("alertname", "instance"))
        return f"{self.alert}{{{extra}}}"


@dataclasses.dataclass
class Run:
    scenario: Scenario
    instances: dict[str, int]  # instance label -> server number
    machines: dict[int, str]  # server number -> machine name
    baseline: dict[str, dict[str, int]]  # machine name -> alert -> count at the start
    start: float  # when the scenario's time 0 was, epoch seconds
    until: float  # when the run's observations end
    step_times: dict[int, float]  # the step's line -> when it was carried out
    bound: float  # two intervals and the longest scrape


def episodes(series: list[tuple[dict[str, str], list[float]]], interval: float, until: float) -> list[Episode]:
    """Firing episodes from the evaluation times at which each alert series was
    firing: a hole longer than a missed evaluation ends an episode, which then
    resolved at the first evaluation after its last sample."""
    out = []
    for labels, times in series:
        labels = {k: v for k, v in labels.items() if k not in ("__name__", "alertstate")}
        alert = labels.get("alertname", "")
        times = sorted(times)
        first = prev = None
        for t in times:
            if first is None:
                first = t
            elif t - prev > MISSED * interval:
                out.append(Episode(alert, labels, first, prev + interval))
                first = t
            prev = t
        if first is not None:
            still = until - prev <= MISSED * interval
            out.append(Episode(alert, labels, first, None if still else prev + interval))
    return sorted(out, key=lambda e: (e.start, e.alert, sorted(e.labels.items())))


def started_at(found: list[Episode], active: dict[frozenset, list[float]], interval: float) -> list[Episode]:
    """The episodes with the start Prometheus gives each alert (its `activeAt`):
    the first evaluations after Prometheus starts can fire an alert without a
    sample of ALERTS, so the series may begin an evaluation or two late."""
    for ep in found:
        earlier = [t for t in active.get(ep.key(), []) if ep.start - 3 * interval <= t <= ep.start]
        if earlier:
            ep.start = min(earlier)
    return found


@dataclasses.dataclass
class _Cause:
    step: Step
    expectation: Expectation
    at: float
    clear_at: float | None = None  # the clearing step's time
    clear_line: int | None = None
    episode: Episode | None = None


def _fmt(run: Run, t: float | None) -> str:
    return "the end" if t is None else f"{t - run.start:.1f}s"


def _server(run: Run, ep: Episode) -> int | None:
    return run.instances.get(ep.labels.get("instance", ""))


def check(run: Run, prom: list[Episode], am: dict[tuple[frozenset, float], tuple[float, float]],
          scraped: dict[int, list[tuple[float, float]]], data: dict[int, list[float]]) -> tuple[list[str], list[str]]:
    """The failures, and a line for each expectation that held.

    prom: the alerts Prometheus fired; am: for each alert Alertmanager listed
    (its label set and start), the first and last time it was seen; scraped: for each server the
    (time, value) samples of `up`; data: for each server the scrape times at
    which its agent's records were there."""
    failures: list[str] = []
    held: list[str] = []
    bound = run.bound

    causes: list[_Cause] = []
    clears: list[tuple[Step, Expectation, float]] = []
    mays: list[tuple[Step, Expectation, float]] = []
    for step in run.scenario.ordered_steps():
        at = run.step_times.get(step.line)
        if at is None:
            failures.append(f"line {step.line}: {step.text()} was not carried out")
            continue
        for e in step.expectations:
            if e.kind == "fires":
                causes.append(_Cause(step, e, at))
            elif e.kind == "clears":
                clears.append((step, e, at))
            else:
                mays.append((step, e, at))

    # Each clearing step closes the earliest open cause of that alert on that
    # server; one without a cause clears an alert of the starting state.
    baseline_clears: list[tuple[Step, Expectation, float]] = []
    for step, e, at in clears:
        open_causes = [c for c in causes if c.step.server == step.server and c.expectation.alert == e.alert
                       and c.clear_at is None and c.at <= at
                       and all(dict(c.expectation.labels).get(k) == v for k, v in e.labels)]
        if open_causes:
            open_causes[0].clear_at, open_causes[0].clear_line = at, step.line
        else:
            baseline_clears.append((step, e, at))

    used: set[int] = set()

    def take(ep_filter) -> Episode | None:
        for i, ep in enumerate(prom):
            if i not in used and ep_filter(ep):
                used.add(i)
                return ep
        return None

    # The starting state: alerts firing before the scenario's first step.
    started: dict[int, dict[str, list[int]]] = defaultdict(lambda: defaultdict(list))
    for i, ep in enumerate(prom):
        server = _server(run, ep)
        if server is not None and ep.start <= run.start:
            started[server][ep.alert].append(i)
    for server, machine in sorted(run.machines.items()):
        want = run.baseline.get(machine, {})
        for alert in sorted(set(want) | set(started[server])):
            have = len(started[server][alert])
            if have != want.get(alert, 0):
                failures.append(f"server {server} ({machine}): {have} {alert} at the start, the baseline says "
                                f"{want.get(alert, 0)}")
            used.update(started[server][alert])
    for step, e, at in baseline_clears:
        hit = [i for i in started[step.server].get(e.alert, []) if e.matches(prom[i].alert, prom[i].labels)]
        if not hit:
            failures.append(f"line {e.line}: server {step.server}: clears {e.text()}, which was not firing")
            continue
        for i in hit:
            ep = prom[i]
            if ep.end is None or not at <= ep.end <= at + bound:
                failures.append(f"line {e.line}: server {step.server} {ep.text()} resolved at {_fmt(run, ep.end)}, "
                                f"not within {bound:.0f}s after {_fmt(run, at)}")
            else:
                held.append(f"server {step.server} {ep.text()} resolved {ep.end - at:.1f}s after line {step.line}")
    cleared_at_start = {i for step, e, _ in baseline_clears for i in started[step.server].get(e.alert, [])
                        if e.matches(prom[i].alert, prom[i].labels)}
    for server in started:
        for idx in started[server].values():
            for i in idx:
                if i not in cleared_at_start and prom[i].end is not None:
                    failures.append(f"server {server}: {prom[i].text()} of the starting state resolved at "
                                    f"{_fmt(run, prom[i].end)} without a step that clears it")

    # What the steps cause.
    for c in causes:
        e, server = c.expectation, c.step.server
        c.episode = take(lambda ep: _server(run, ep) == server and e.matches(ep.alert, ep.labels)
                         and c.at <= ep.start <= c.at + bound)
        if c.episode is None:
            failures.append(f"line {e.line}: server {server} {e.text()} did not fire within {bound:.0f}s "
                            f"after {_fmt(run, c.at)}")
            continue
        ep = c.episode
        held.append(f"server {server} {ep.text()} fired {ep.start - c.at:.1f}s after line {c.step.line}")
        if c.clear_at is None:
            if ep.end is not None:
                failures.append(f"line {e.line}: server {server} {ep.text()} resolved at {_fmt(run, ep.end)} "
                                f"without a step that clears it")
        elif ep.end is None or not c.clear_at <= ep.end <= c.clear_at + bound:
            failures.append(f"line {c.clear_line}: server {server} {ep.text()} resolved at {_fmt(run, ep.end)}, "
                            f"not within {bound:.0f}s after {_fmt(run, c.clear_at)}")
        else:
            held.append(f"server {server} {ep.text()} resolved {ep.end - c.clear_at:.1f}s after line {c.clear_line}")

    for step, e, at in mays:
        while True:
            ep = take(lambda ep: _server(run, ep) == step.server and e.matches(ep.alert, ep.labels)
                      and at <= ep.start <= at + 2 * bound)
            if ep is None:
                break
            if ep.end is None or ep.end > at + 2 * bound:
                failures.append(f"line {e.line}: server {step.server} {ep.text()} fired at {_fmt(run, ep.start)} "
                                f"and had not resolved {2 * bound:.0f}s after the step")
            else:
                held.append(f"server {step.server} {ep.text()} fired and resolved after line {step.line}, "
                            f"as it may")

    for i, ep in enumerate(prom):
        if i not in used:
            where = _server(run, ep)
            who = f"server {where}" if where is not None else ep.labels.get("instance", "?")
            failures.append(f"{who}: {ep.text()} fired at {_fmt(run, ep.start)} and no step causes it")

    failures += _check_alertmanager(run, prom, am, causes)
    failures += _check_series(run, scraped, data)
    return failures, held


def _check_alertmanager(run: Run, prom: list[Episode], am: dict[tuple[frozenset, float], tuple[float, float]],
                        causes: list[_Cause]) -> list[str]:
    failures = []
    listed: dict[frozenset, list[tuple[float, tuple[float, float]]]] = defaultdict(list)
    for (labels, starts), seen in am.items():
        listed[labels].append((starts, seen))

    def in_alertmanager(ep: Episode):
        """When Alertmanager listed this episode: the alert with its labels whose
        start (Prometheus's time of its first firing evaluation) is the episode's."""
        for starts, seen in listed.get(ep.key(), []):
            if abs(starts - ep.start) < run.scenario.interval / 2:
                return seen
        return None

    fired = defaultdict(list)
    for ep in prom:
        fired[ep.key()].append(ep.start)
    for (key, starts), (first, _) in sorted(am.items(), key=lambda kv: kv[1][0]):
        if not any(abs(starts - t) < run.scenario.interval / 2 for t in fired.get(key, [])):
            labels = dict(key)
            failures.append(f"Alertmanager showed {labels.get('alertname')} {dict(sorted(labels.items()))} "
                            f"from {_fmt(run, first)}, which Prometheus did not fire then")
    for ep in prom:
        if ep.start <= run.start and in_alertmanager(ep) is None:
            failures.append(f"server {_server(run, ep)}: {ep.text()} of the starting state never reached "
                            f"Alertmanager")
    for c in causes:
        ep = c.episode
        if ep is None:
            continue
        seen = in_alertmanager(ep)
        who = f"server {c.step.server} {ep.text()}"
        if seen is None:
            failures.append(f"line {c.expectation.line}: {who} never reached Alertmanager")
            continue
        if seen[0] > ep.start + ALERTMANAGER_LAG:
            failures.append(f"line {c.expectation.line}: {who} reached Alertmanager at {_fmt(run, seen[0])}, "
                            f"not within {ALERTMANAGER_LAG:.0f}s after Prometheus fired it at {_fmt(run, ep.start)}")
        if c.clear_at is not None and ep.end is not None and seen[1] > ep.end + ALERTMANAGER_LAG:
            failures.append(f"line {c.clear_line}: {who} was still in Alertmanager at {_fmt(run, seen[1])}, "
                            f"not gone within {ALERTMANAGER_LAG:.0f}s after Prometheus resolved it at "
                            f"{_fmt(run, ep.end)}")
    return failures


def gaps(run: Run) -> dict[int, list[tuple[float, float]]]:
    """For each server, the times at which the scenario keeps it from being
    read: from a kill or block (less a scrape in flight) to the bound after
    its restart or unblock."""
    out: dict[int, list[tuple[float, float]]] = defaultdict(list)
    down: dict[tuple[int, str], float] = {}
    # A scrape stamped with its start may have begun before the step and
    # failed because of it: the gap opens one longest scrape earlier.
    in_flight = run.bound - 2 * run.scenario.interval
    for step in run.scenario.ordered_steps():
        at = run.step_times.get(step.line)
        if at is None:
            continue
        what = step.args[0] if step.verb in ("kill", "restart") else "address"
        if step.verb in ("kill", "block"):
            down[(step.server, what)] = at - in_flight
        elif step.verb in ("restart", "unblock") and (step.server, what) in down:
            out[step.server].append((down.pop((step.server, what)), at + run.bound))
    for (server, _), at in down.items():
        out[server].append((at, run.until))
    return out


def _holes(times: list[float], start: float, until: float, interval: float) -> list[tuple[float, float]]:
    """The stretches of [start, until] with no sample for longer than a missed scrape."""
    edges = [start] + sorted(t for t in times if start <= t <= until) + [until]
    return [(a, b) for a, b in zip(edges, edges[1:]) if b - a > MISSED * interval]


def _excused(hole: tuple[float, float], server_gaps: list[tuple[float, float]], interval: float) -> bool:
    a, b = hole
    return any(a >= gs - MISSED * interval and b <= ge + MISSED * interval for gs, ge in server_gaps)


def _check_series(run: Run, scraped: dict[int, list[tuple[float, float]]],
                  data: dict[int, list[float]]) -> list[str]:
    failures = []
    interval = run.scenario.interval
    # The edges of the check: one interval in, so that the first and last
    # scrape of the range may fall on either side of it.
    start, until = run.start + interval, run.until - interval
    all_gaps = gaps(run)
    for server in sorted(run.machines):
        up = scraped.get(server, [])
        for a, b in _holes([t for t, _ in up], start, until, interval):
            failures.append(f"server {server}: not scraped from {_fmt(run, a)} to {_fmt(run, b)}")
        for t, v in up:
            if start <= t <= until and v != 1 and not any(gs <= t <= ge for gs, ge in all_gaps.get(server, [])):
                failures.append(f"server {server}: a scrape failed at {_fmt(run, t)}, outside the scenario's gaps")
                break
        times = data.get(server, [])
        if not any(t <= run.start for t in times):
            continue  # its agent serves no records (its baseline says so)
        for hole in _holes(times, start, until, interval):
            if not _excused(hole, all_gaps.get(server, []), interval):
                failures.append(f"server {server}: the agent's records missing from {_fmt(run, hole[0])} "
                                f"to {_fmt(run, hole[1])}, outside the scenario's gaps")
    return failures
