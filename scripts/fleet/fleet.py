"""A fleet of simulated servers watched by Prometheus, the SNMP exporter and
Alertmanager (scripts/fleet.sh builds and installs what it needs, then runs this).

    fleet.py --build DIR N [SCENARIO] [--check] [--measure SECONDS]

Server i (from 1) is its own snmpd at 127.0.X.Y:161 (the addresses from
--first on, one each) with mvxsnmp on the i-th machine of the gallery, taken in
turn. Prometheus scrapes every server through the exporter's module `mvx`,
evaluates the alerting rules and sends the alerts to Alertmanager; the three
listen on 127.0.0.1 only, at free ports. Everything lives in the run directory
(mode 0700): configurations, passphrases, logs, data. Every process started is
stopped by its process id at the end, on Ctrl-C or SIGTERM.
"""

from __future__ import annotations

import argparse
import base64
import ctypes
import datetime
import errno
import ipaddress
import json
import re
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check  # noqa: E402
import firewall  # noqa: E402
import plot  # noqa: E402
import scenario as scenarios  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
MONITORING = ROOT / "snmp" / "monitoring"
MIB_DIRS = f"{ROOT}/snmp/mibs:{ROOT}/snmp/mibs/base"
# Writes snmpd's and the clients' configurations, as for scripts/snmp.sh.
SNMP_CONFIG = ROOT / "scripts" / "snmp-config.sh"
MONITOR_USER, ADMIN_USER = "mvxmonitor", "mvxadmin"
# How long a scrape may take: the exporter's module gives up on a server that
# does not answer after about four seconds (two requests of two seconds).
SCRAPE_TIMEOUT = 5.0


def log(text: str) -> None:
    print(f"fleet: {text}", flush=True)


class Stopped(Exception):
    """Ctrl-C or SIGTERM."""


def _on_signal(signum, frame):
    raise Stopped()


def secret() -> str:
    return base64.b64encode(os.urandom(24)).decode().translate(str.maketrans("", "", "/+="))


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_free(address: str, port: int) -> bool:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind((address, port))
        except OSError:
            return False
    return True


def snmp_config(*args: str, env: dict[str, str]) -> str:
    """A configuration from scripts/snmp-config.sh; the passphrases go
    through its environment, never its command line."""
    r = subprocess.run(["bash", str(SNMP_CONFIG), *args], env={**os.environ, **env}, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"snmp-config.sh {args[0]}: {r.stderr.strip()}")
    return r.stdout


def http_json(url: str, timeout: float = 10.0):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return json.load(r)


def _end_with_parent() -> None:
    """In the child before it runs: SIGTERM when this program ends, even by
    SIGKILL, so that no server outlives the fleet (prctl PR_SET_PDEATHSIG)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)


class Process:
    """A process of the fleet, in a session of its own so that a Ctrl-C reaches
    only this program, which then stops it by its process id."""

    def __init__(self, name: str, argv: list[str], logfile: Path, env: dict | None = None):
        self.name, self.argv, self.logfile, self.env = name, argv, logfile, env
        self.popen: subprocess.Popen | None = None

    def start(self) -> None:
        env = dict(os.environ)
        env.update(self.env or {})
        with open(self.logfile, "ab") as out:
            self.popen = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                          env=env, start_new_session=True, preexec_fn=_end_with_parent)

    @property
    def pid(self) -> int | None:
        return self.popen.pid if self.popen else None

    def running(self) -> bool:
        return self.popen is not None and self.popen.poll() is None

    def kill(self) -> None:
        if self.running():
            os.kill(self.popen.pid, signal.SIGKILL)
            self.popen.wait()

    def terminate(self) -> None:
        if self.running():
            os.kill(self.popen.pid, signal.SIGTERM)

    def stop(self, grace: float = 5.0) -> None:
        """SIGTERM (unless sent already), SIGKILL when it has not ended after the grace."""
        if not self.running():
            return
        self.terminate()
        try:
            self.popen.wait(grace)
        except subprocess.TimeoutExpired:
            self.kill()


def stop_all(processes: list[Process], grace: float = 5.0) -> None:
    """Stops them together: each is sent SIGTERM first, then waited for."""
    for p in processes:
        p.terminate()
    deadline = time.monotonic() + grace
    for p in processes:
        p.stop(max(0.1, deadline - time.monotonic()))


def wait_for(what: str, ready, limit: float, processes: list[Process] = ()) -> None:
    deadline = time.monotonic() + limit
    while not ready():
        for p in processes:
            if not p.running():
                raise RuntimeError(f"{p.name} ended while waiting for {what}; its log: {p.logfile}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what}: not ready after {limit:.0f}s")
        time.sleep(0.2)


class Server:
    def __init__(self, number: int, address: str, machine: Path, run: Path, build: Path, secrets: dict):
        self.number, self.address, self.machine = number, address, machine
        self.name = machine.stem
        self.dir = run / "servers" / f"{number:03d}"
        self.dir.mkdir(parents=True)
        self.socket = self.dir / "agentx.sock"
        self.control_path = self.dir / "control"
        os.mkfifo(self.control_path, 0o600)
        (self.dir / "snmpd.conf").write_text(snmp_config("snmpd", str(build), f"{address}:161", str(self.socket),
                                                         MONITOR_USER, ADMIN_USER, env=secrets))
        self.snmpd = Process(f"snmpd of server {number}",
                             ["snmpd", "-f", "-Lf", str(self.dir / "snmpd.log"), "-C", "-c", str(self.dir / "snmpd.conf")],
                             self.dir / "snmpd.out", {"MIBS": "", "SNMP_PERSISTENT_DIR": str(self.dir / "persist")})
        self.agent = Process(f"mvxsnmp of server {number}",
                             [str(build / "snmp" / "mvxsnmp"), "--agentx", str(self.socket),
                              "--control", str(self.control_path), "--machine", str(machine)],
                             self.dir / "mvxsnmp.log")

    def processes(self) -> list[Process]:
        return [self.agent, self.snmpd]

    def start_snmpd(self) -> None:
        if self.socket.exists():
            self.socket.unlink()
        self.snmpd.start()

    def control(self, line: str) -> None:
        # mvxsnmp holds its FIFO open for reading; without it the write fails
        # at once (ENXIO) instead of waiting for a reader.
        try:
            fd = os.open(self.control_path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno == errno.ENXIO:
                raise RuntimeError(f"server {self.number}: mvxsnmp is not reading its control channel") from None
            raise
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)


class AlertWatch(threading.Thread):
    """Polls the alerts of Prometheus and of Alertmanager once a second. For
    each alert Alertmanager lists (its label set and the start Prometheus gave
    it), when it was first and last listed; for each Prometheus fires, the
    starts (`activeAt`) it gave."""

    def __init__(self, prometheus: str, alertmanager: str):
        super().__init__(daemon=True)
        self.prometheus = prometheus + "/api/v1/alerts"
        self.alertmanager = alertmanager + "/api/v2/alerts"
        self.listed: dict[tuple[frozenset, float], tuple[float, float]] = {}
        self.active: dict[frozenset, set[float]] = {}
        self.errors = 0
        self.halt = threading.Event()
        self.lock = threading.Lock()

    def run(self) -> None:
        while not self.halt.is_set():
            now = time.time()
            try:
                listed = [(frozenset(a["labels"].items()), timestamp(a["startsAt"]))
                          for a in http_json(self.alertmanager, timeout=5) if a["status"]["state"] == "active"]
                firing = [(frozenset(a["labels"].items()), timestamp(a["activeAt"]))
                          for a in http_json(self.prometheus, timeout=5)["data"]["alerts"] if a["state"] == "firing"]
            except (OSError, ValueError, KeyError, TypeError):
                self.errors += 1
                listed = firing = []
            with self.lock:
                for key in listed:
                    self.listed[key] = (self.listed.get(key, (now, now))[0], now)
                for labels, at in firing:
                    self.active.setdefault(labels, set()).add(at)
            self.halt.wait(1.0)

    def snapshot(self) -> tuple[dict[tuple[frozenset, float], tuple[float, float]], dict[frozenset, list[float]]]:
        with self.lock:
            return dict(self.listed), {k: sorted(v) for k, v in self.active.items()}


class Fleet:
    def __init__(self, args):
        self.args = args
        self.build = Path(args.build).resolve()
        self.interval = args.interval
        self.scenario: scenarios.Scenario | None = None
        if args.scenario:
            path = Path(args.scenario)
            self.scenario = scenarios.parse(path.read_text(), str(path))
            self.interval = self.scenario.interval
        if args.run_dir:
            self.run = Path(args.run_dir).resolve()
            self.run.mkdir(mode=0o700, parents=True)
        else:
            self.run = Path(tempfile.mkdtemp(prefix="mvxfleet."))
        os.chmod(self.run, 0o700)
        self.servers: list[Server] = []
        self.stack: list[Process] = []
        self.firewall = firewall.Firewall(os.getpid())
        self.watch: AlertWatch | None = None
        self.prometheus_url = self.alertmanager_url = self.exporter_url = ""
        self.began = time.time()

    # -- setting up ---------------------------------------------------------

    def gallery(self) -> list[Path]:
        machines = sorted((ROOT / "machines").glob("*.json"))
        if not machines:
            raise RuntimeError("no machine files in machines/")
        return machines

    def addresses(self, n: int) -> list[str]:
        """The servers' addresses: from --first on, or else from the first of
        127.0.16.1, 127.1.16.1, ... 127.15.16.1 whose N addresses all have port
        161 free (another fleet may be running on this machine)."""
        if self.args.first:
            return self._addresses_from(self.args.first, n)
        for block in range(16):
            candidate = self._addresses_from(f"127.{block}.16.1", n)
            if all(port_free(a, 161) for a in candidate):
                return candidate
        raise RuntimeError("no block of addresses with port 161 free from 127.0.16.1 to 127.15.16.1: "
                           "choose the first with --first")

    @staticmethod
    def _addresses_from(start: str, n: int) -> list[str]:
        first = ipaddress.IPv4Address(start)
        out, a = [], first
        while len(out) < n:
            if a not in ipaddress.IPv4Network("127.0.0.0/8"):
                raise RuntimeError(f"{n} servers from {first} leave the loopback range 127.0.0.0/8")
            if int(a) & 0xFF not in (0, 255):
                out.append(str(a))
            a += 1
        return out

    @staticmethod
    def secrets() -> dict[str, str]:
        """The run's passphrases, under the names snmp-config.sh takes them
        by (the monitoring user is snmpd's reader)."""
        return {name: secret() for name in ("MVX_SNMP_READER_AUTH", "MVX_SNMP_READER_PRIV", "MVX_SNMP_ADMIN_AUTH",
                                            "MVX_SNMP_ADMIN_PRIV")}

    @staticmethod
    def client_config(directory: Path, user: str, auth: str, priv: str) -> None:
        directory.mkdir(mode=0o700)
        (directory / "snmp.conf").write_text(snmp_config("client", user,
                                                         env={"MVX_SNMP_AUTH": auth, "MVX_SNMP_PRIV": priv}))

    def exporter_config(self, s: dict) -> Path:
        """snmp.yml: the committed module with this run's monitoring user,
        through prometheus-snmp-generator."""
        gen = self.run / "exporter"
        gen.mkdir()
        text = (MONITORING / "generator.yml").read_text()
        text += ("    auth:\n"
                 f"      username: {MONITOR_USER}\n"
                 "      security_level: authPriv\n"
                 f"      password: {s['MVX_SNMP_READER_AUTH']}\n"
                 "      auth_protocol: SHA\n"
                 "      priv_protocol: AES\n"
                 f"      priv_password: {s['MVX_SNMP_READER_PRIV']}\n")
        (gen / "generator.yml").write_text(text)
        r = subprocess.run(["prometheus-snmp-generator", "--fail-on-parse-errors", "generate", "-o", "snmp.yml"],
                           cwd=gen, env={**os.environ, "MIBDIRS": MIB_DIRS}, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"prometheus-snmp-generator failed:\n{r.stderr}")
        return gen / "snmp.yml"

    def prometheus_config(self, exporter: str, alertmanager: str) -> Path:
        d = self.run / "prometheus"
        d.mkdir()
        rules = d / "mvx-alerts.yml"
        shutil.copy(MONITORING / "mvx-alerts.yml", rules)
        i = f"{self.interval:g}s"
        timeout = f"{min(SCRAPE_TIMEOUT, self.interval):g}s"
        targets = "\n".join(
            f"      - targets: ['{s.address}']\n        labels: {{machine: '{s.name}'}}" for s in self.servers)
        (d / "prometheus.yml").write_text(f"""global:
  scrape_interval: {i}
  evaluation_interval: {i}
  scrape_timeout: {timeout}
rule_files:
  - {rules}
alerting:
  alertmanagers:
    - static_configs:
        - targets: ['{alertmanager}']
scrape_configs:
  - job_name: mvx
    metrics_path: /snmp
    params:
      module: [mvx]
    static_configs:
{targets}
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: '{exporter}'
  - job_name: exporter
    static_configs:
      - targets: ['{exporter}']
  - job_name: prometheus
    static_configs:
      - targets: ['{self.prometheus_address}']
  - job_name: alertmanager
    static_configs:
      - targets: ['{alertmanager}']
""")
        return d / "prometheus.yml"

    def alertmanager_config(self) -> Path:
        d = self.run / "alertmanager"
        d.mkdir()
        # Alerts are only listed: no notification leaves the machine.
        (d / "alertmanager.yml").write_text("route:\n  receiver: listed-only\n  group_by: [alertname, instance]\n"
                                            "receivers:\n  - name: listed-only\n")
        return d / "alertmanager.yml"

    def start(self, n: int) -> None:
        if os.geteuid() != 0:
            raise RuntimeError("the servers listen on port 161 of their addresses: run as root")
        for table in firewall.remove_stale():
            log(f"removed the nftables table {table}, left by a fleet that was killed")
        self.began = time.time()
        s = self.secrets()
        self.client_config(self.run / "admin", ADMIN_USER, s["MVX_SNMP_ADMIN_AUTH"], s["MVX_SNMP_ADMIN_PRIV"])
        self.client_config(self.run / "monitor", MONITOR_USER, s["MVX_SNMP_READER_AUTH"], s["MVX_SNMP_READER_PRIV"])
        machines = self.gallery()
        for number, address in enumerate(self.addresses(n), 1):
            if not port_free(address, 161):
                raise RuntimeError(f"port 161 of {address} is in use: choose other addresses with --first")
            self.servers.append(Server(number, address, machines[(number - 1) % len(machines)], self.run,
                                       self.build, s))
        if self.scenario:
            for number, name in self.scenario.machines.items():
                if number > n:
                    raise RuntimeError(f"the scenario needs server {number}; the fleet has {n}")
                if self.servers[number - 1].name != name:
                    raise RuntimeError(f"the scenario wants {name} on server {number}; the gallery gives "
                                       f"{self.servers[number - 1].name}")
            if self.scenario.servers_needed() > n:
                raise RuntimeError(f"the scenario needs {self.scenario.servers_needed()} servers; the fleet has {n}")

        log(f"starting {n} servers from {self.servers[0].address} (run directory {self.run})")
        for srv in self.servers:
            srv.start_snmpd()
        wait_for("the servers' snmpd", lambda: all(srv.socket.exists() for srv in self.servers), 60,
                 [srv.snmpd for srv in self.servers])
        for srv in self.servers:
            srv.agent.start()

        snmp_yml = self.exporter_config(s)
        exporter = f"127.0.0.1:{free_port()}"
        alertmanager = f"127.0.0.1:{free_port()}"
        self.prometheus_address = f"127.0.0.1:{free_port()}"
        self.exporter_url, self.alertmanager_url = f"http://{exporter}", f"http://{alertmanager}"
        self.prometheus_url = f"http://{self.prometheus_address}"
        am_config = self.alertmanager_config()
        prom_config = self.prometheus_config(exporter, alertmanager)
        self.stack = [
            Process("prometheus-snmp-exporter", ["prometheus-snmp-exporter", f"--config.file={snmp_yml}",
                                                 f"--web.listen-address={exporter}"], self.run / "exporter" / "log"),
            Process("prometheus-alertmanager",
                    ["prometheus-alertmanager", f"--config.file={am_config}",
                     f"--storage.path={self.run / 'alertmanager' / 'data'}", f"--web.listen-address={alertmanager}",
                     "--cluster.listen-address="], self.run / "alertmanager" / "log"),
            Process("prometheus", ["prometheus", f"--config.file={prom_config}",
                                   f"--storage.tsdb.path={self.run / 'prometheus' / 'data'}",
                                   f"--web.listen-address={self.prometheus_address}"],
                    self.run / "prometheus" / "log"),
        ]
        for p in self.stack:
            p.start()
        wait_for("Prometheus", lambda: self._ok(self.prometheus_url + "/-/ready"), 60, self.stack)
        wait_for("Alertmanager", lambda: self._ok(self.alertmanager_url + "/-/ready"), 60, self.stack)
        if self.scenario and not self.args.measure:
            # Not while measuring: its polling would count in the idle figures.
            self.watch = AlertWatch(self.prometheus_url, self.alertmanager_url)
            self.watch.start()

    @staticmethod
    def _ok(url: str) -> bool:
        try:
            with urllib.request.urlopen(url, timeout=2) as r:
                return r.status == 200
        except OSError:
            return False

    def query(self, expr: str, at: float | None = None) -> list:
        q = {"query": expr}
        if at is not None:
            q["time"] = f"{at:.3f}"
        out = http_json(f"{self.prometheus_url}/api/v1/query?{urllib.parse.urlencode(q)}", timeout=60)
        if out.get("status") != "success":
            raise RuntimeError(f"query {expr}: {out}")
        return out["data"]["result"]

    def query_range(self, expr: str, start: float, end: float, step: float) -> list:
        q = {"query": expr, "start": f"{start:.3f}", "end": f"{end:.3f}", "step": f"{step:g}"}
        out = http_json(f"{self.prometheus_url}/api/v1/query_range?{urllib.parse.urlencode(q)}", timeout=60)
        if out.get("status") != "success":
            raise RuntimeError(f"query {expr}: {out}")
        return out["data"]["result"]

    def wait_ready(self) -> None:
        """Until every server was scraped twice and the rules evaluated after it."""
        n = len(self.servers)

        def scraped() -> bool:
            r = self.query('count(count_over_time(up{job="mvx"}[5m]) >= 2)')
            return bool(r) and int(float(r[0]["value"][1])) == n

        wait_for(f"two scrapes of all {n} servers", scraped, 60 + 4 * self.interval,
                 self.stack + [p for srv in self.servers for p in srv.processes()])
        time.sleep(self.interval + 1)

    def where(self) -> str:
        first = self.servers[0]
        return (f"""
{len(self.servers)} servers, {self.servers[0].address} to {self.servers[-1].address} port 161; run directory {self.run}
  Prometheus:    {self.prometheus_url}   (alerts: {self.prometheus_url}/alerts)
  Alertmanager:  {self.alertmanager_url}
  SNMP exporter: {self.exporter_url}   ({self.exporter_url}/snmp?target={first.address}&module=mvx)
Read a server (the passphrases are in {self.run}/monitor/snmp.conf):
  SNMPCONFPATH={self.run}/monitor snmpwalk -v3 {first.address} mvxHealthMib
Write a setting as {ADMIN_USER}:
  SNMPCONFPATH={self.run}/admin snmpset -v3 {first.address} mvxThermalThermalMode.0 i 3
Inject a health event on server 1:  echo "event fans=1" > {first.control_path}
Ctrl-C stops everything.
""")

    # -- scenario -----------------------------------------------------------

    def do(self, step: scenarios.Step) -> None:
        srv = self.servers[step.server - 1]
        if step.verb == "host":
            srv.control(step.args[0])
        elif step.verb == "set":
            r = subprocess.run(["snmpset", "-v3", "-t", "5", "-r", "1", srv.address, *step.args],
                               env={**os.environ, "SNMPCONFPATH": str(self.run / "admin")},
                               capture_output=True, text=True, timeout=30)
            if r.returncode != 0:
                raise RuntimeError(f"snmpset {' '.join(step.args)} on server {step.server}: "
                                   f"{(r.stderr or r.stdout).strip()}")
        elif step.verb == "kill":
            (srv.snmpd if step.args[0] == "snmpd" else srv.agent).kill()
        elif step.verb == "restart":
            if step.args[0] == "snmpd":
                srv.start_snmpd()
            else:
                srv.agent.start()
        elif step.verb == "block":
            self.firewall.block(srv.address)
        elif step.verb == "unblock":
            self.firewall.unblock(srv.address)

    def play(self) -> tuple[float, dict[int, float], list[str]]:
        sc = self.scenario
        start = time.time()
        log(f"scenario {sc.name}: {len(sc.steps)} steps over {sc.end:g}s, interval {sc.interval:g}s")
        times: dict[int, float] = {}
        errors = []
        for step in sc.ordered_steps():
            delay = start + step.time - time.time()
            if delay > 0:
                time.sleep(delay)
            at = time.time()
            try:
                self.do(step)
                times[step.line] = at
                log(f"{at - start:6.1f}s  {step.text()}")
            except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
                errors.append(f"line {step.line}: {step.text()}: {e}")
                log(f"{at - start:6.1f}s  {step.text()}: FAILED: {e}")
        delay = start + sc.end - time.time()
        if delay > 0:
            time.sleep(delay)
        return start, times, errors

    def observe(self, start: float, until: float) -> tuple[list, dict, dict, dict]:
        # From before the fleet's first scrape: the starting alerts whole.
        span = f"{int(until - self.began + 60)}s"
        firing = self.query(f'ALERTS{{alertstate="firing"}}[{span}]', until)
        listed, active = self.watch.snapshot()
        prom = check.started_at(check.episodes([(r["metric"], [float(t) for t, _ in r["values"]]) for r in firing],
                                               self.interval, until), active, self.interval)
        by_address = {s.address: s.number for s in self.servers}
        scraped: dict[int, list] = {}
        for r in self.query(f'up{{job="mvx"}}[{span}]', until):
            number = by_address.get(r["metric"].get("instance"))
            if number is not None:
                scraped[number] = [(float(t), float(v)) for t, v in r["values"]]
        data: dict[int, set] = {}
        for r in self.query(f'mvxHealthMibStatsCondition{{job="mvx"}}[{span}]', until):
            number = by_address.get(r["metric"].get("instance"))
            if number is not None:
                data.setdefault(number, set()).update(float(t) for t, _ in r["values"])
        return prom, listed, scraped, {k: sorted(v) for k, v in data.items()}

    def checked_run(self) -> int:
        baseline = read_baseline(Path(self.args.baseline))
        start, times, errors = self.play()
        until = time.time()
        # Alertmanager's last look at the end.
        time.sleep(2)
        prom, am, scraped, data = self.observe(start, until)
        run = check.Run(self.scenario, {s.address: s.number for s in self.servers},
                        {s.number: s.name for s in self.servers}, baseline, start, until, times,
                        2 * self.interval + min(SCRAPE_TIMEOUT, self.interval))
        failures, held = check.check(run, prom, am, scraped, data)
        if self.args.plot:
            plot.draw(self.query_range, run, prom, Path(self.args.plot).resolve(), self.run)
            log(f"the picture of the run: {self.args.plot}")
        failures = errors + failures
        if self.watch.errors:
            log(f"the alerts could not be read {self.watch.errors} times")
        (self.run / "check.json").write_text(json.dumps({"start": start, "until": until, "failures": failures,
                                                         "held": held}, indent=1))
        for line in held:
            log(f"held: {line}")
        for line in failures:
            log(f"FAILED: {line}")
        starting = sum(1 for e in prom if e.start <= start)
        log(f"{len(held)} expectations held, {len(failures)} failed; {starting} alerts of the starting state, "
            f"{len(prom) - starting} caused by the scenario")
        return 0 if not failures else 1

    # -- measuring ----------------------------------------------------------

    def measure(self, window: float, repeats: int = 3) -> dict:
        """Processor time and resident memory of every process over idle
        windows, and what Prometheus saw of the scrapes in them. For each kind
        of process: the median over the windows of the median process (the
        servers' processes) or of the one process, with the windows' lowest
        and highest; the spread over the servers in the last window."""
        def ticks(p: Process) -> int:
            fields = Path(f"/proc/{p.pid}/stat").read_text().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])

        def memory_mb(p: Process, field: str) -> float:
            # Rss counts every page the process maps, shared libraries whole;
            # Pss divides each shared page among the processes that map it.
            for line in Path(f"/proc/{p.pid}/smaps_rollup").read_text().splitlines():
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
            return 0.0

        groups = {"snmpd": [s.snmpd for s in self.servers], "mvxsnmp": [s.agent for s in self.servers]}
        for p in self.stack:
            groups[p.name] = [p]
        hz = os.sysconf("SC_CLK_TCK")
        out = {"servers": len(self.servers), "window_s": window, "windows": repeats, "interval_s": self.interval,
               "cores": os.cpu_count(), "load": [], "cpu_percent": {}, "cpu_percent_servers": {}, "rss_mb": {}, "pss_mb": {}}
        per_window: dict[str, list[float]] = {name: [] for name in groups}
        for _ in range(repeats):
            before = {p.pid: ticks(p) for ps in groups.values() for p in ps}
            t0 = time.monotonic()
            time.sleep(window)
            elapsed = time.monotonic() - t0
            after = {p.pid: ticks(p) for ps in groups.values() for p in ps}
            out["load"].append(os.getloadavg()[0])
            for name, ps in groups.items():
                cpu = [100.0 * (after[p.pid] - before[p.pid]) / hz / elapsed for p in ps]
                per_window[name].append(statistics.median(cpu))
                out["cpu_percent_servers"][name] = summary(cpu)
        for name, ps in groups.items():
            out["cpu_percent"][name] = summary(per_window[name])
            out["rss_mb"][name] = summary([memory_mb(p, "Rss") for p in ps])
            out["pss_mb"][name] = summary([memory_mb(p, "Pss") for p in ps])
        span = f"{int(window * repeats)}s"
        for metric in ("scrape_duration_seconds", "snmp_scrape_duration_seconds"):
            values = [float(r["value"][1]) for r in self.query(f'avg_over_time({metric}{{job="mvx"}}[{span}])')]
            out[metric] = summary(values)
        samples = self.query('sum(scrape_samples_scraped{job="mvx"})')
        out["samples_per_scrape"] = float(samples[0]["value"][1]) if samples else 0
        return out

    # -- stopping -----------------------------------------------------------

    def stop(self) -> None:
        if self.watch:
            self.watch.halt.set()
        self.firewall.remove()
        stop_all(list(reversed(self.stack)))
        stop_all([srv.agent for srv in self.servers])
        stop_all([srv.snmpd for srv in self.servers])


def timestamp(text: str) -> float:
    """Seconds since the epoch of an RFC 3339 time with up to nine decimals."""
    m = re.match(r"(.*T\d\d:\d\d:\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d)$", text)
    if not m:
        raise ValueError(f"not a time: {text}")
    zone = "+00:00" if m.group(3) == "Z" else m.group(3)
    whole = datetime.datetime.fromisoformat(m.group(1) + zone).timestamp()
    return whole + float(m.group(2) or 0)


def summary(values: list[float]) -> dict:
    if not values:
        return {}
    return {"median": round(statistics.median(values), 3), "min": round(min(values), 3),
            "max": round(max(values), 3), "sum": round(sum(values), 3)}


def read_baseline(path: Path) -> dict[str, dict[str, int]]:
    """MACHINE ALERT COUNT lines: the alerts each machine fires when it starts."""
    out: dict[str, dict[str, int]] = {}
    for number, raw in enumerate(path.read_text().splitlines(), 1):
        words = raw.split("#", 1)[0].split()
        if not words:
            continue
        if len(words) != 3 or not words[2].isdigit():
            raise RuntimeError(f"{path}:{number}: a line is 'MACHINE ALERT COUNT'")
        out.setdefault(words[0], {})[words[1]] = int(words[2])
    return out


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("servers", type=int)
    p.add_argument("scenario", nargs="?")
    p.add_argument("--build", required=True, help="the build directory (mvxsnmp, CMakeCache.txt)")
    p.add_argument("--check", action="store_true", help="run the scenario to its end, check it, and stop")
    p.add_argument("--baseline", default=str(ROOT / "examples" / "fleet" / "baseline"),
                   help="the alerts each machine of the gallery fires at its start")
    p.add_argument("--first", help="the first server's address (in 127.0.0.0/8); default: 127.0.16.1, or the "
                                   "next block of 127.N.16.1 whose addresses are free")
    p.add_argument("--interval", type=float, default=10.0, help="scrape interval without a scenario, seconds")
    p.add_argument("--run-dir", help="the run directory (new; default: a fresh one under the temporary directory)")
    p.add_argument("--keep", action="store_true", help="keep the run directory after a check or measurement")
    p.add_argument("--plot", metavar="PNG", help="after the scenario, draw its run with gnuplot into PNG")
    p.add_argument("--measure", type=float, metavar="SECONDS",
                   help="measure three idle windows this long, print the figures as JSON, and stop")
    args = p.parse_args()
    if args.servers < 1:
        p.error("at least one server")
    if args.check and not args.scenario:
        p.error("--check needs a scenario")
    # Configurations hold the run's passphrases: readable by this user only.
    os.umask(0o077)
    signal.signal(signal.SIGINT, _on_signal)
    signal.signal(signal.SIGTERM, _on_signal)
    fleet = None
    status = 1
    try:
        fleet = Fleet(args)
        fleet.start(args.servers)
        fleet.wait_ready()
        print(fleet.where(), flush=True)
        if args.measure:
            print(json.dumps(fleet.measure(args.measure)), flush=True)
            status = 0
        elif args.check:
            status = fleet.checked_run()
        else:
            if fleet.scenario:
                fleet.checked_run()
                log("the scenario is over; Ctrl-C stops everything")
            while True:
                time.sleep(3600)
    except Stopped:
        status = 0 if not args.check else 1
    except (RuntimeError, OSError, scenarios.ScenarioError) as e:
        print(f"fleet: {e}", file=sys.stderr)
        status = 1 if not isinstance(e, scenarios.ScenarioError) else 2
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if fleet is not None:
            fleet.stop()
            if (args.check or args.measure) and not args.keep and status == 0:
                shutil.rmtree(fleet.run, ignore_errors=True)
            else:
                log(f"logs and data kept in {fleet.run}")
    return status


if __name__ == "__main__":
    sys.exit(main())
