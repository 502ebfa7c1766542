"""The fleet's nftables table: one left by a fleet program killed outright
(SIGKILL) while a server was blocked is removed before the next fleet starts;
the table of a fleet still running, and every table not a fleet's, stay.
Needs root and nft; exits 77 (skipped) otherwise."""

import os
import shutil
import signal
import subprocess
import sys
import unittest
from pathlib import Path

FLEET = Path(__file__).resolve().parents[2] / "scripts" / "fleet"
sys.path.insert(0, str(FLEET))
import firewall  # noqa: E402

# A fleet program reduced to its table: it blocks an address, says the
# table's name and waits to be killed.
BLOCKING = f"""
import os, sys, time
sys.path.insert(0, {str(FLEET)!r})
import firewall
fw = firewall.Firewall(os.getpid())
fw.block("127.254.77.1")
print(fw.table, flush=True)
time.sleep(120)
"""


def tables() -> set[str]:
    out = subprocess.run(["nft", "list", "tables", "ip"], capture_output=True, text=True, check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.startswith("table ip ")}


def drop_table(name: str) -> None:
    subprocess.run(["nft", "delete", "table", "ip", name], capture_output=True)


class StaleTableTest(unittest.TestCase):
    def setUp(self):
        self.made: list[str] = []
        self.addCleanup(lambda: [drop_table(t) for t in self.made])

    def killed_fleet_table(self) -> str:
        child = subprocess.Popen([sys.executable, "-c", BLOCKING], stdout=subprocess.PIPE, text=True)
        try:
            table = child.stdout.readline().strip()
        finally:
            child.kill()
            child.wait(30)
            child.stdout.close()
        self.assertTrue(table.startswith(firewall.TABLE_PREFIX), table)
        self.made.append(table)
        return table

    def test_killed_fleets_table_removed_others_kept(self):
        dead = self.killed_fleet_table()
        self.assertIn(dead, tables(), "SIGKILL should leave the table: the case to clean up")
        # Same process id as a running program, but another start: the id
        # was given again after the fleet ended.
        reused = f"{firewall.TABLE_PREFIX}{os.getpid()}_{firewall.start_time(os.getpid()) + 1}"
        # The running fleet: this process, blocking one address.
        live = firewall.Firewall(os.getpid())
        live.block("127.254.77.2")
        self.made.append(live.table)
        # Not a fleet's, though its name begins alike.
        foreign = [f"{firewall.TABLE_PREFIX}x_{os.getpid()}", f"{firewall.TABLE_PREFIX}{os.getpid()}",
                   f"mvxfleetx_{os.getpid()}_1"]
        for name in [reused, *foreign]:
            subprocess.run(["nft", "add", "table", "ip", name], check=True)
            self.made.append(name)

        removed = firewall.remove_stale()

        now = tables()
        self.assertNotIn(dead, now)
        self.assertNotIn(reused, now)
        self.assertIn(dead, removed)
        self.assertIn(reused, removed)
        self.assertIn(live.table, now)
        for name in foreign:
            self.assertIn(name, now)
        # The live table still works: its block is undone and it goes whole.
        live.unblock("127.254.77.2")
        live.remove()
        self.assertNotIn(live.table, tables())


if __name__ == "__main__":
    if os.geteuid() != 0 or shutil.which("nft") is None:
        print("skipped: needs root and nft")
        sys.exit(77)
    try:
        tables()
    except (subprocess.CalledProcessError, OSError) as e:
        print(f"skipped: nft cannot list tables here: {e}")
        sys.exit(77)
    signal.alarm(120)
    unittest.main()
