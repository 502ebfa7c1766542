"""The fleet checker on observations written here: one run that holds every
expectation, and each way a run can go wrong made from it by one change,
which the checker must report (and only that)."""

import copy
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "fleet"))
import check  # noqa: E402
import scenario  # noqa: E402

I = 10.0  # interval
T0 = 1000.0  # the scenario's start
BOUND = 2 * I + 5

SCENARIO = """\
interval 10s
end 120s
at 10s server 1 host event fans=1
  fires MvxFanFailed mvxFanTableInstance=0
at 50s server 1 host event fans=0
  clears MvxFanFailed mvxFanTableInstance=0
at 20s server 2 kill snmpd
  fires MvxServerUnreachable
at 60s server 2 restart snmpd
  clears MvxServerUnreachable
  may MvxAgentSilent
at 30s server 3 set mvxCriticalErrCondition.200 i 2
  clears MvxCriticalErrorNotMarked mvxCriticalErrIndex=200
"""

ADDR = {1: "127.0.16.1", 2: "127.0.16.2", 3: "127.0.16.3"}


def labels(alert, server, **extra):
    return {"alertname": alert, "instance": ADDR[server], "job": "mvx", **extra}


def ep(alert, server, start, end, **extra):
    return check.Episode(alert, labels(alert, server, **extra), T0 + start, None if end is None else T0 + end)


class Observed:
    """A run where everything holds: each caused alert fires 8s after its
    step and resolves 8s after its clearing step."""

    def __init__(self):
        self.prom = [
            ep("MvxCriticalErrorNotMarked", 3, -40, 38, mvxCriticalErrIndex="200"),
            ep("MvxCriticalErrorNotMarked", 3, -40, None, mvxCriticalErrIndex="201"),
            ep("MvxFanFailed", 1, 18, 58, mvxFanTableInstance="0"),
            ep("MvxServerUnreachable", 2, 28, 68),
            ep("MvxAgentSilent", 2, 68, 78),
        ]
        self.am = {(e.key(), e.start): (e.start + 1, (e.end or T0 + 125) - 1) for e in self.prom}
        scrapes = [T0 - 40 + I * k for k in range(18)]  # -40s to 130s
        self.scraped = {s: [(t, 1.0) for t in scrapes] for s in (1, 2, 3)}
        self.scraped[2] = [(t, 0.0 if T0 + 20 < t < T0 + 60 else 1.0) for t in scrapes]
        self.data = {s: [t for t in scrapes] for s in (1, 3)}
        self.data[2] = [t for t in scrapes if not T0 + 20 < t < T0 + 65]

    def run(self, **changes):
        sc = scenario.parse(SCENARIO, "test")
        times = {s.line: T0 + s.time for s in sc.steps}
        r = check.Run(sc, {a: s for s, a in ADDR.items()}, {1: "alvara-l", 2: "brontis", 3: "corvina"},
                      {"corvina": {"MvxCriticalErrorNotMarked": 2}}, T0, T0 + 120, times, BOUND)
        for k, v in changes.items():
            setattr(r, k, v)
        return check.check(r, self.prom, self.am, self.scraped, self.data)


def find(o, alert, server):
    return next(e for e in o.prom if e.alert == alert and e.labels["instance"] == ADDR[server])


def shift(o, alert, server, start=None, end=None, am=True):
    e = find(o, alert, server)
    old = (e.key(), e.start)
    seen = o.am.pop(old)
    if start is not None:
        e.start = T0 + start
    if end is not None:
        e.end = None if end == "open" else T0 + end
    if am:
        o.am[(e.key(), e.start)] = (e.start + 1, (e.end or T0 + 125) - 1)
    else:
        o.am[(e.key(), old[1])] = seen


class CheckTest(unittest.TestCase):
    def test_a_run_that_holds(self):
        failures, held = Observed().run()
        self.assertEqual(failures, [])
        self.assertEqual(len(held), 6)

    def test_each_fault_is_reported(self):
        def late_fire(o): shift(o, "MvxFanFailed", 1, start=10 + BOUND + 1)
        def early_fire(o): shift(o, "MvxFanFailed", 1, start=5)
        def never_fires(o): o.prom.remove(find(o, "MvxFanFailed", 1)); o.am.clear()
        def late_resolve(o): shift(o, "MvxFanFailed", 1, end=50 + BOUND + 1)
        def early_resolve(o): shift(o, "MvxFanFailed", 1, end=45)
        def never_resolves(o): shift(o, "MvxFanFailed", 1, end="open")
        def extra(o): o.prom.append(ep("MvxThermalFailed", 1, 18, 58))
        def baseline_short(o): o.prom = [e for e in o.prom if e.labels.get("mvxCriticalErrIndex") != "201"]
        def baseline_extra(o): o.prom.append(ep("MvxHealthDegraded", 1, -40, None))
        def baseline_resolves(o):
            next(x for x in o.prom if x.labels.get("mvxCriticalErrIndex") == "201").end = T0 + 90
        def cleared_late(o):
            e = next(x for x in o.prom if x.labels.get("mvxCriticalErrIndex") == "200")
            e.end = T0 + 30 + BOUND + 2
        def may_stays(o): shift(o, "MvxAgentSilent", 2, end="open")
        def am_missing(o): del o.am[(find(o, "MvxFanFailed", 1).key(), T0 + 18)]
        def am_late(o):
            # Prometheus fired it at 18s; Alertmanager listed it only 6s later.
            k = (find(o, "MvxFanFailed", 1).key(), T0 + 18)
            o.am[k] = (T0 + 24, o.am[k][1])
        def am_lingers(o):
            # Prometheus resolved it at 58s; Alertmanager still listed it 6s later.
            k = (find(o, "MvxFanFailed", 1).key(), T0 + 18)
            o.am[k] = (o.am[k][0], T0 + 64)
        def am_extra(o): o.am[(frozenset(labels("MvxFanFailed", 3).items()), T0 + 40)] = (T0 + 40, T0 + 50)
        def am_baseline_missing(o):
            del o.am[(next(e for e in o.prom if e.labels.get("mvxCriticalErrIndex") == "201").key(), T0 - 40)]
        def scrape_missed(o): o.scraped[1] = [(t, v) for t, v in o.scraped[1] if t != T0 + 80]
        def scrape_failed(o): o.scraped[3] = [(t, 0.0 if t == T0 + 90 else v) for t, v in o.scraped[3]]
        def data_missing(o): o.data[1] = [t for t in o.data[1] if not T0 + 60 < t < T0 + 90]
        def data_missing_after_gap(o): o.data[2] = [t for t in o.data[2] if not T0 + 20 < t < T0 + 110]

        cases = {
            late_fire: "did not fire within 25s after 10.0s",
            early_fire: "fired at 5.0s and no step causes it",
            never_fires: "did not fire within",
            late_resolve: "resolved at 76.0s, not within 25s after 50.0s",
            early_resolve: "resolved at 45.0s, not within 25s after 50.0s",
            never_resolves: "resolved at the end, not within",
            extra: "MvxThermalFailed{job=mvx} fired at 18.0s and no step causes it",
            baseline_short: "1 MvxCriticalErrorNotMarked at the start, the baseline says 2",
            baseline_extra: "1 MvxHealthDegraded at the start, the baseline says 0",
            baseline_resolves: "of the starting state resolved at 90.0s without a step that clears it",
            cleared_late: "resolved at 57.0s, not within 25s after 30.0s",
            may_stays: "had not resolved 50s after the step",
            am_missing: "never reached Alertmanager",
            am_late: "reached Alertmanager at 24.0s, not within 5s after Prometheus fired it at 18.0s",
            am_lingers: "still in Alertmanager at 64.0s, not gone within 5s after Prometheus resolved it at 58.0s",
            am_extra: "which Prometheus did not fire then",
            am_baseline_missing: "of the starting state never reached Alertmanager",
            scrape_missed: "server 1: not scraped from 70.0s to 90.0s",
            scrape_failed: "server 3: a scrape failed at 90.0s",
            data_missing: "server 1: the agent's records missing from 60.0s to 90.0s",
            data_missing_after_gap: "server 2: the agent's records missing from 20.0s to 110.0s",
        }
        for change, message in cases.items():
            with self.subTest(change=change.__name__):
                o = Observed()
                change(o)
                failures, _ = o.run()
                self.assertTrue(any(message in f for f in failures), failures)

    def test_a_step_not_carried_out_fails_its_expectations(self):
        o = Observed()
        failures, _ = o.run(step_times={})
        self.assertTrue(any("was not carried out" in f for f in failures))

    def test_a_cleared_alert_may_fire_again_as_a_new_episode(self):
        # Two episodes of one alert: each clearing step closes the earliest open cause.
        text = ("interval 10s\nend 120s\nat 10s server 1 host event temp=1\n  fires MvxThermalDegraded\n"
                "at 40s server 1 host event temp=0\n  clears MvxThermalDegraded\n"
                "at 60s server 1 host event temp=1\n  fires MvxThermalDegraded\n"
                "at 90s server 1 host event temp=0\n  clears MvxThermalDegraded\n")
        sc = scenario.parse(text, "twice")
        prom = [ep("MvxThermalDegraded", 1, 18, 48), ep("MvxThermalDegraded", 1, 68, 98)]
        am = {(e.key(), e.start): (e.start + 1, e.end - 1) for e in prom}
        scrapes = [T0 - 40 + I * k for k in range(18)]
        run = check.Run(sc, {ADDR[1]: 1}, {1: "alvara-l"}, {}, T0, T0 + 120, {s.line: T0 + s.time for s in sc.steps},
                        BOUND)
        failures, held = check.check(run, prom, am, {1: [(t, 1.0) for t in scrapes]}, {1: scrapes})
        self.assertEqual(failures, [])
        self.assertEqual(len(held), 4)


class EpisodesTest(unittest.TestCase):
    def test_samples_become_episodes(self):
        a = {"__name__": "ALERTS", "alertname": "MvxFanFailed", "alertstate": "firing", "instance": "x"}
        # Firing 0-20, a hole of two evaluations, 50-60, then firing at the end.
        out = check.episodes([(a, [0, 10, 20, 50, 60, 110, 120])], 10, 125)
        self.assertEqual([(e.start, e.end) for e in out], [(0, 30), (50, 70), (110, None)])
        self.assertEqual(out[0].labels, {"alertname": "MvxFanFailed", "instance": "x"})
        # One missed evaluation is not a resolution.
        self.assertEqual([(e.start, e.end) for e in check.episodes([(a, [0, 10, 25, 35])], 10, 100)], [(0, 45)])

    def test_starts_come_from_prometheus_when_the_series_begins_late(self):
        a = {"alertname": "MvxHealthDegraded", "instance": "x"}
        found = check.episodes([(a, [40, 50, 60])], 10, 100)
        key = frozenset(a.items())
        # 20 is the alert's start; 0 belongs to no episode within three intervals before it.
        check.started_at(found, {key: [-10.0, 20.0]}, 10)
        self.assertEqual((found[0].start, found[0].end), (20.0, 70))
        found = check.episodes([(a, [40, 50, 60])], 10, 100)
        check.started_at(found, {frozenset({"alertname": "MvxHealthDegraded", "instance": "y"}.items()): [20.0]}, 10)
        self.assertEqual(found[0].start, 40)


if __name__ == "__main__":
    unittest.main()
