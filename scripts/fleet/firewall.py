"""The fleet's nftables table on loopback: a blocked server's address drops
every SNMP request that arrives for it.

The table is named after the fleet program that made it, by its process id
and its start time (which tell it from a later process given the same id).
A program killed outright leaves its table behind, and with it the drops of
the addresses it had blocked, which the next fleet on those addresses would
take for servers that do not answer: each fleet removes the tables whose
program has ended before it starts its servers.
"""

from __future__ import annotations

import re
import shutil
import subprocess
from pathlib import Path

TABLE_PREFIX = "mvxfleet_"
_TABLE = re.compile(rf"^table ip ({TABLE_PREFIX}(\d+)_(\d+))$")


def start_time(pid: int) -> int | None:
    """When the process began, in clock ticks since boot; None when there is
    no such process."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The fields after the command's name, which may hold blanks and ')'.
    return int(stat.rsplit(")", 1)[1].split()[19])


def _nft(*args: str) -> str:
    r = subprocess.run(["nft", "-e", "-a", *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"nft {' '.join(args)}: {r.stderr.strip()}")
    return r.stdout


def _tables() -> list[re.Match]:
    return [m for m in (_TABLE.match(line.strip()) for line in _nft("list", "tables", "ip").splitlines()) if m]


def remove_stale() -> list[str]:
    """Deletes the fleet tables whose program has ended; returns their names.
    Nothing where nft is not installed: then no fleet could have made one."""
    if shutil.which("nft") is None:
        return []
    removed = []
    for m in _tables():
        table, pid, began = m.group(1), int(m.group(2)), int(m.group(3))
        if start_time(pid) == began:
            continue
        r = subprocess.run(["nft", "delete", "table", "ip", table], capture_output=True, text=True)
        if r.returncode == 0:
            removed.append(table)
        elif any(t.group(1) == table for t in _tables()):
            raise RuntimeError(f"the table {table} of an ended fleet stays: {r.stderr.strip()}")
        # else another fleet starting at the same time deleted it first.
    return removed


class Firewall:
    """The table of the program that creates it, made at its first block."""

    def __init__(self, pid: int):
        began = start_time(pid)
        if began is None:
            raise RuntimeError(f"no process {pid}")
        self.table = f"{TABLE_PREFIX}{pid}_{began}"
        self.made = False
        self.handles: dict[str, str] = {}

    def block(self, address: str) -> None:
        if not self.made:
            _nft("add", "table", "ip", self.table)
            _nft("add", "chain", "ip", self.table, "input", "{ type filter hook input priority 0; policy accept; }")
            self.made = True
        out = _nft("add", "rule", "ip", self.table, "input", "iif", "lo", "ip", "daddr", address,
                   "udp", "dport", "161", "drop")
        self.handles[address] = out.rsplit("# handle", 1)[1].strip()

    def unblock(self, address: str) -> None:
        _nft("delete", "rule", "ip", self.table, "input", "handle", self.handles.pop(address))

    def remove(self) -> None:
        if self.made:
            subprocess.run(["nft", "delete", "table", "ip", self.table], capture_output=True)
            self.made = False
