"""The throwaway-server scripts when the MariaDB bootstrap tool fails: its
own output reaches the operator, and one failure is retried in a fresh
directory."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import servers

ROOT = Path(__file__).resolve().parents[2]

# Stands in for mariadb-install-db: each call takes the next outcome of the
# plan, logs its data directory and leaves a half-made one behind on failure.
FAKE_INSTALL_DB = """#!/usr/bin/python3
import json, os, sys
plan_path = os.environ["FAKE_INSTALL_DB_PLAN"]
with open(plan_path) as f:
    state = json.load(f)
call = len(state["calls"])
datadir = next(a for a in sys.argv if a.startswith("--datadir=")).split("=", 1)[1]
state["calls"].append(datadir)
with open(plan_path, "w") as f:
    json.dump(state, f)
os.makedirs(datadir)
if state["plan"][call] == "ok":
    sys.exit(0)
print(f"OUT-{call + 1}: creating system tables")
print(f"ERR-{call + 1}: Installation of system tables failed", file=sys.stderr)
sys.exit(3)
"""


@pytest.fixture
def fake_install_db(tmp_path, monkeypatch):
    """Puts the stand-in first on PATH; returns a function that sets its plan
    and one that reads the data directories it was given."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    tool = bin_dir / "mariadb-install-db"
    tool.write_text(FAKE_INSTALL_DB)
    tool.chmod(0o755)
    plan_path = tmp_path / "plan.json"
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")
    monkeypatch.setenv("FAKE_INSTALL_DB_PLAN", str(plan_path))
    monkeypatch.setattr(servers, "_template_dir", None)

    def plan(*outcomes):
        plan_path.write_text(json.dumps({"plan": list(outcomes), "calls": []}))

    def calls():
        return json.loads(plan_path.read_text())["calls"]

    return plan, calls


@pytest.mark.parametrize("outcomes, made", [
    (["ok"], 1),
    (["fail", "ok"], 2),
])
def test_bootstrap_retried_once_in_fresh_directory(fake_install_db, capsys, outcomes, made):
    plan, calls = fake_install_db
    plan(*outcomes)
    datadir = servers._system_tables()
    dirs = calls()
    assert len(dirs) == made
    assert datadir == dirs[-1] and os.path.isdir(datadir)
    assert len(set(dirs)) == made
    assert not any(os.path.exists(os.path.dirname(failed)) for failed in dirs[:-1])
    shown = capsys.readouterr().err
    assert ("ERR-1: Installation of system tables failed" in shown) == (made == 2)
    assert servers._system_tables() == datadir
    assert len(calls()) == made


def test_bootstrap_failing_twice_shows_the_tool_output(fake_install_db):
    plan, calls = fake_install_db
    plan("fail", "fail")
    with pytest.raises(RuntimeError) as raised:
        servers._system_tables()
    message = str(raised.value)
    assert "exit status 3" in message
    assert "OUT-2: creating system tables" in message
    assert "ERR-2: Installation of system tables failed" in message
    assert len(calls()) == 2
    assert not any(os.path.exists(os.path.dirname(d)) for d in calls())


def test_bootstrap_tool_missing(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setattr(servers, "_template_dir", None)
    with pytest.raises(RuntimeError, match="mariadb-install-db was not found"):
        servers._system_tables()


def test_demo_reports_failed_start_without_traceback(fake_install_db):
    plan, _ = fake_install_db
    plan("fail", "fail")
    done = subprocess.run([sys.executable, str(ROOT / "scripts" / "demo.py")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert "Traceback" not in done.stderr
    assert "The throwaway servers did not start: mariadb-install-db failed" in done.stderr
    assert "ERR-1: Installation of system tables failed" in done.stderr
    assert "ERR-2: Installation of system tables failed" in done.stderr
