"""The scenario reader: what a scenario file says, and the lines it refuses
with the line's number."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "fleet"))
import scenario  # noqa: E402

GOOD = """\
# two servers
interval 5s
end 2m
machine 2 alvara-l
at 20s server 2 host log critical 0 01d3c81712010e00 head   # the entry
at 20s server 2 host event crit=1
  fires MvxCriticalErrorNotMarked mvxCriticalErrIndex=199
  fires MvxHealthDegraded
at 1500ms server 1 kill snmpd
  fires MvxServerUnreachable
at 30s server 1 restart snmpd
  clears MvxServerUnreachable
  may MvxAgentSilent
at 50s server 2 set mvxCriticalErrCondition.199 i 2
  clears MvxCriticalErrorNotMarked mvxCriticalErrIndex=199
at 1m server 3 block
at 90s server 3 unblock
"""


class ScenarioTest(unittest.TestCase):
    def test_reads_steps_expectations_and_settings(self):
        s = scenario.parse(GOOD, "good")
        self.assertEqual((s.interval, s.end, s.machines), (5.0, 120.0, {2: "alvara-l"}))
        self.assertEqual(s.servers_needed(), 3)
        steps = s.ordered_steps()
        self.assertEqual([(x.time, x.server, x.verb) for x in steps],
                         [(1.5, 1, "kill"), (20, 2, "host"), (20, 2, "host"), (30, 1, "restart"), (50, 2, "set"),
                          (60, 3, "block"), (90, 3, "unblock")])
        # A host command is kept as written, without its comment.
        self.assertEqual(steps[1].args, ["log critical 0 01d3c81712010e00 head"])
        self.assertEqual(steps[4].args, ["mvxCriticalErrCondition.199", "i", "2"])
        crit = steps[2].expectations
        self.assertEqual([(e.kind, e.alert, e.labels) for e in crit],
                         [("fires", "MvxCriticalErrorNotMarked", (("mvxCriticalErrIndex", "199"),)),
                          ("fires", "MvxHealthDegraded", ())])
        self.assertEqual([e.kind for e in steps[3].expectations], ["clears", "may"])
        self.assertEqual(steps[5].expectations, [])

    def test_expectation_matches_its_labels_only(self):
        e = scenario.parse(GOOD, "good").ordered_steps()[2].expectations[0]
        self.assertTrue(e.matches("MvxCriticalErrorNotMarked", {"mvxCriticalErrIndex": "199", "instance": "a"}))
        self.assertFalse(e.matches("MvxCriticalErrorNotMarked", {"mvxCriticalErrIndex": "200"}))
        self.assertFalse(e.matches("MvxCriticalErrorNotMarked", {}))
        self.assertFalse(e.matches("MvxHealthDegraded", {"mvxCriticalErrIndex": "199"}))

    def test_refuses_bad_lines_naming_them(self):
        cases = [
            ("end 1m\nat 10s server 1 host", 2, "host needs a command"),
            ("end 1m\nat 10s server 0 block\nat 20s server 0 unblock", 2, "server number"),
            ("end 1m\nat 10s server x block", 2, "server number"),
            ("end 1m\nat 10 server 1 block", 2, "not a time"),
            ("end 1m\nat 10s server 1 reboot", 2, "unknown step"),
            ("end 1m\nat 10s server 1 kill httpd", 2, "kill needs"),
            ("end 1m\nat 10s server 1 set mvxRestartRequest.0 i", 2, "set needs"),
            ("end 1m\nat 10s server 1 set mvxCprPnmText.0 s 'two words' extra", 2, "set needs"),
            ("end 1m\nat 10s server 1 block now", 2, "takes nothing"),
            ("end 1m\n  fires MvxFanFailed", 2, "below a step"),
            ("end 1m\nat 10s server 1 host event\n  fires", 3, "expectation is"),
            ("end 1m\nat 10s server 1 host event\n  fires Mvx-Fan", 3, "not an alert name"),
            ("end 1m\nat 10s server 1 host event\n  fires MvxFanFailed fan", 3, "LABEL=VALUE"),
            ("end 1m\nat 10s server 1 host event\n  fires MvxFanFailed a=1 a=2", 3, "given twice"),
            ("end 1m\nat 10s server 1 host event\n  resolves MvxFanFailed", 3, "expectation is"),
            ("end 1m\ninterval 500ms", 2, "at least 1s"),
            ("end 1m\nmachine 1 corvina\nmachine 1 marlin", 3, "twice"),
            ("end 1m\nspeed 2", 2, "cannot read"),
            ("end 1500m", 1, "longer than a day"),
            ("end 1m\nat 1m server 1 host event", 2, "at or after the end"),
            ("end 1m\nat 10s server 1 restart snmpd", 2, "without a kill"),
            ("end 1m\nat 10s server 1 unblock", 2, "without a kill or block"),
            ("end 1m\nat 10s server 1 kill snmpd\nat 20s server 1 kill snmpd\nat 30s server 1 restart snmpd", 3,
             "already down"),
            ("end 1m\nat 10s server 1 block", 2, "never brought back"),
        ]
        for text, line, reason in cases:
            with self.subTest(text=text):
                with self.assertRaises(scenario.ScenarioError) as e:
                    scenario.parse(text, "bad")
                self.assertIn(f"bad:{line}:", str(e.exception))
                self.assertIn(reason, str(e.exception))
        with self.assertRaisesRegex(scenario.ScenarioError, "no 'end' line"):
            scenario.parse("interval 5s\n", "bad")

    def test_kill_and_block_are_told_apart(self):
        # A kill of snmpd and a block of the same server are undone each by its own step.
        text = ("end 1m\nat 10s server 1 kill snmpd\nat 12s server 1 block\nat 14s server 1 kill mvxsnmp\n"
                "at 20s server 1 unblock\nat 22s server 1 restart mvxsnmp\nat 24s server 1 restart snmpd\n")
        self.assertEqual(len(scenario.parse(text).steps), 6)

    def test_durations(self):
        for text, seconds in [("250ms", 0.25), ("10s", 10), ("1.5m", 90), ("0s", 0)]:
            self.assertEqual(scenario.duration(text), seconds)
        for text in ["10", "s", "-1s", "1h", "1e3s"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                scenario.duration(text)

    def test_examples_read(self):
        for path in sorted((Path(__file__).resolve().parents[2] / "examples" / "fleet").iterdir()):
            if path.name != "baseline":
                with self.subTest(path=path.name):
                    s = scenario.parse(path.read_text(), path.name)
                    self.assertTrue(s.steps)


if __name__ == "__main__":
    unittest.main()
