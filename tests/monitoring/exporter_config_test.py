"""The exporter's configuration against the MIB: prometheus-snmp-generator,
given the committed generator.yml (with a monitoring user added, as the fleet
adds its own) and the committed MVX-HEALTH-MIB on its MIB path, must make
exactly the metrics the record tables say: each walked column's name, OID,
type, row index and enumeration words, and the module's SNMPv3 settings.

    exporter_config_test.py MVXSNMP-EXPORTER REPOSITORY
Status 77 (skipped) when prometheus-snmp-generator or PyYAML is missing."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    import yaml
except ImportError:
    print("PyYAML (python3-yaml) is not installed: skipped")
    sys.exit(77)

AUTH = """    auth:
      username: mvxmonitor
      security_level: authPriv
      password: a-test-passphrase-1
      auth_protocol: SHA
      priv_protocol: AES
      priv_password: a-test-passphrase-2
"""


def main() -> int:
    tool, root = sys.argv[1], Path(sys.argv[2]).resolve()
    if shutil.which("prometheus-snmp-generator") is None:
        print("prometheus-snmp-generator is not installed: skipped")
        return 77
    want = [json.loads(line) for line in subprocess.run([tool, "--metrics"], check=True, capture_output=True,
                                                        text=True).stdout.splitlines()]
    with tempfile.TemporaryDirectory() as d:
        (Path(d) / "generator.yml").write_text((root / "snmp/monitoring/generator.yml").read_text() + AUTH)
        env = {**os.environ, "MIBDIRS": f"{root}/snmp/mibs:{root}/snmp/mibs/base"}
        r = subprocess.run(["prometheus-snmp-generator", "--fail-on-parse-errors", "generate", "-o", "snmp.yml"],
                           cwd=d, env=env, capture_output=True, text=True)
        if r.returncode != 0:
            print(r.stderr)
            return 1
        module = yaml.safe_load((Path(d) / "snmp.yml").read_text())["mvx"]

    failures = []
    have = {m["name"]: m for m in module["metrics"]}
    for w in want:
        m = have.pop(w["name"], None)
        if m is None:
            failures.append(f"{w['name']}: no metric")
            continue
        got = {"name": m["name"], "oid": m["oid"], "type": m["type"],
               "indexes": [i["labelname"] for i in m.get("indexes", [])]}
        if "enum_values" in m or "enum_values" in w:
            got["enum_values"] = {str(k): v for k, v in (m.get("enum_values") or {}).items()}
        if got != w:
            failures.append(f"{w['name']}: the generator made {got}, the tables say {w}")
    failures += [f"{name}: a metric the tables do not have" for name in have]
    # Every walked OID is the group of a metric, and every metric's group is walked.
    walked = set(module["walk"])
    groups = {".".join(w["oid"].split(".")[:9]) for w in want}
    if walked != groups:
        failures.append(f"walked {sorted(walked)}, the metrics' groups are {sorted(groups)}")
    auth = module.get("auth", {})
    if (module.get("version"), auth.get("security_level"), auth.get("auth_protocol"), auth.get("priv_protocol")) != \
            (3, "authPriv", "SHA", "AES"):
        failures.append(f"the module is not SNMPv3 authPriv with SHA and AES: version {module.get('version')}, "
                        f"auth {auth}")
    for f in failures:
        print(f)
    print(f"{len(want)} metrics, {len(walked)} walked groups: {'ok' if not failures else f'{len(failures)} differ'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
