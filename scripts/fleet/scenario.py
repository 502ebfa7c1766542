"""Fleet scenarios: timed steps on the servers of a fleet and the alerts each
step causes or clears.

    # comment
    interval 10s                  scrape and rule evaluation interval
    end 4m                        the run ends this long after its start
    machine 2 alvara-l            server 2 must run this machine of the gallery
    at 20s server 2 host event crit=1
      fires MvxCriticalErrorNotMarked mvxCriticalErrIndex=199
      fires MvxHealthDegraded
    at 60s server 2 set mvxCriticalErrCondition.199 i 2
      clears MvxCriticalErrorNotMarked mvxCriticalErrIndex=199
      clears MvxHealthDegraded

Steps (`at TIME server N VERB ...`):
    host COMMAND...        a host command through the server's control channel
    set OID TYPE VALUE     an snmpset as the fleet's administrator
    kill snmpd|mvxsnmp     the process ends at once (SIGKILL), as in a crash
    restart snmpd|mvxsnmp  starts it again as it was started first
    block, unblock         the server's address drops every SNMP request, or
                           answers again (nftables on loopback)
An indented line below a step says what it causes: `fires ALERT [LABEL=VALUE...]`
(the alert starts firing), `clears ALERT [LABEL=VALUE...]` (an alert that is
firing resolves), `may ALERT [LABEL=VALUE...]` (the alert may fire and must have
resolved again within the step's window). Times are a number with s, m or ms.
"""

from __future__ import annotations

import dataclasses
import re
import shlex

VERBS = ("host", "set", "kill", "restart", "block", "unblock")
PROCESSES = ("snmpd", "mvxsnmp")
KINDS = ("fires", "clears", "may")
ALERT_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
LABEL = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
HOST_COMMAND = re.compile(r"\s*at\s+\S+\s+server\s+\S+\s+host\s+(.*)$")
DURATION = re.compile(r"(\d+(?:\.\d+)?)(ms|s|m)$")
# A step longer than this is a mistake, not a scenario.
LONGEST = 24 * 3600.0


class ScenarioError(ValueError):
    """A line that cannot be read, with the file and line."""


@dataclasses.dataclass(frozen=True)
class Expectation:
    kind: str  # fires, clears or may
    alert: str
    labels: tuple[tuple[str, str], ...]  # sorted (name, value) pairs the alert carries
    line: int

    def matches(self, alert: str, labels: dict[str, str]) -> bool:
        return alert == self.alert and all(labels.get(k) == v for k, v in self.labels)

    def text(self) -> str:
        return " ".join([self.alert] + [f"{k}={v}" for k, v in self.labels])


@dataclasses.dataclass
class Step:
    time: float  # seconds after the start
    server: int  # 1-based
    verb: str
    args: list[str]
    line: int
    expectations: list[Expectation] = dataclasses.field(default_factory=list)

    def text(self) -> str:
        return f"server {self.server} {self.verb} {' '.join(self.args)}".rstrip()


@dataclasses.dataclass
class Scenario:
    name: str
    interval: float = 10.0
    end: float = 0.0
    machines: dict[int, str] = dataclasses.field(default_factory=dict)
    steps: list[Step] = dataclasses.field(default_factory=list)

    def servers_needed(self) -> int:
        return max([s.server for s in self.steps] + list(self.machines), default=0)

    def ordered_steps(self) -> list[Step]:
        """The steps in the order they run: by time, then as written."""
        return sorted(self.steps, key=lambda s: (s.time, s.line))


def duration(text: str) -> float:
    m = DURATION.match(text)
    if not m:
        raise ValueError(f"'{text}' is not a time (a number with ms, s or m)")
    value = float(m.group(1)) * {"ms": 0.001, "s": 1.0, "m": 60.0}[m.group(2)]
    if value > LONGEST:
        raise ValueError(f"'{text}' is longer than a day")
    return value


def _positive_int(text: str, what: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise ValueError(f"'{text}' is not a {what} (a number from 1)")
    return int(text)


def _expectation(words: list[str], line: int) -> Expectation:
    if len(words) < 2 or words[0] not in KINDS:
        raise ValueError("an expectation is 'fires|clears|may ALERT [LABEL=VALUE...]'")
    if not ALERT_NAME.match(words[1]):
        raise ValueError(f"'{words[1]}' is not an alert name")
    labels = {}
    for word in words[2:]:
        m = LABEL.match(word)
        if not m:
            raise ValueError(f"'{word}' is not LABEL=VALUE")
        if m.group(1) in labels:
            raise ValueError(f"label {m.group(1)} given twice")
        labels[m.group(1)] = m.group(2)
    return Expectation(words[0], words[1], tuple(sorted(labels.items())), line)


def _step(words: list[str], line: int) -> Step:
    # at TIME server N VERB ARGS...
    if len(words) < 5 or words[2] != "server":
        raise ValueError("a step is 'at TIME server N VERB ...'")
    time = duration(words[1])
    server = _positive_int(words[3], "server number")
    verb, args = words[4], words[5:]
    if verb not in VERBS:
        raise ValueError(f"unknown step '{verb}' (one of {', '.join(VERBS)})")
    if verb == "host" and not args:
        raise ValueError("host needs a command")
    if verb == "set" and len(args) != 3:
        raise ValueError("set needs OID TYPE VALUE")
    if verb in ("kill", "restart") and (len(args) != 1 or args[0] not in PROCESSES):
        raise ValueError(f"{verb} needs one of {', '.join(PROCESSES)}")
    if verb in ("block", "unblock") and args:
        raise ValueError(f"{verb} takes nothing after it")
    return Step(time, server, verb, args, line)


def parse(text: str, name: str = "scenario") -> Scenario:
    scenario = Scenario(name)
    seen_end = False
    for number, raw in enumerate(text.splitlines(), 1):
        body = raw.split("#", 1)[0].rstrip()
        if not body.strip():
            continue
        try:
            if body[0].isspace():
                if not scenario.steps:
                    raise ValueError("an expectation belongs below a step")
                scenario.steps[-1].expectations.append(_expectation(body.split(), number))
                continue
            words = body.split()
            if words[0] == "at":
                step = _step(words, number)
                if step.verb == "host":
                    # The command as written, spaces and quotes kept.
                    step.args = [HOST_COMMAND.match(body).group(1)]
                elif step.verb == "set":
                    step.args = shlex.split(body)[5:]
                    if len(step.args) != 3:
                        raise ValueError("set needs OID TYPE VALUE")
                scenario.steps.append(step)
            elif words[0] == "interval" and len(words) == 2:
                scenario.interval = duration(words[1])
                if scenario.interval < 1:
                    raise ValueError("the interval is at least 1s")
            elif words[0] == "end" and len(words) == 2:
                scenario.end = duration(words[1])
                seen_end = True
            elif words[0] == "machine" and len(words) == 3:
                server = _positive_int(words[1], "server number")
                if server in scenario.machines:
                    raise ValueError(f"server {server} given a machine twice")
                scenario.machines[server] = words[2]
            else:
                raise ValueError(f"cannot read '{body.strip()}'")
        except ValueError as e:
            raise ScenarioError(f"{name}:{number}: {e}") from None
    if not seen_end:
        raise ScenarioError(f"{name}: no 'end' line")
    for step in scenario.steps:
        if step.time >= scenario.end:
            raise ScenarioError(f"{name}:{step.line}: the step comes at or after the end")
    _check_sequence(scenario)
    return scenario


def _check_sequence(scenario: Scenario) -> None:
    """Blocks and kills are undone in order; each clears something that fires."""
    down: dict[tuple[int, str], int] = {}
    for step in scenario.ordered_steps():
        where = f"{scenario.name}:{step.line}"
        if step.verb in ("kill", "block"):
            key = (step.server, step.args[0] if step.args else "address")
            if key in down:
                raise ScenarioError(f"{where}: {step.text()} while it is already down (line {down[key]})")
            down[key] = step.line
        elif step.verb in ("restart", "unblock"):
            key = (step.server, step.args[0] if step.args else "address")
            if key not in down:
                raise ScenarioError(f"{where}: {step.text()} without a kill or block before it")
            del down[key]
    for (server, what), line in down.items():
        raise ScenarioError(f"{scenario.name}:{line}: server {server} {what} is never brought back")
