"""Fails a test when anything the programs printed shows a password the test
or a server of the session used."""

import json
import re

import pytest

# 01_Quarmet's -userpasswd when none is given.
DEFAULT_USERPASSWD = "90817263"

# Passwords shorter than this, and those that are one of the service's fixed
# names, are not looked for in the output: "pw" or "x" turn up inside any
# timestamp or message, and a password "tarvex_sivra" would be found in every
# line that names the account. Every other password a test used must never
# appear in anything the programs print.
SHORTEST_SECRET = 6
FIXED_NAMES = {"tarvex_sivra", "tarvex_service", "root"}


class Secrets:
    """The passwords one test hands the programs, and every output it got
    back; after the test, no output may hold any of them."""

    def __init__(self, server_passwords):
        self.passwords = set()
        self.server_passwords = server_passwords
        self.outputs = []

    def add(self, *passwords):
        self.passwords.update(p for p in passwords if p)

    def watched(self):
        return {p for p in self.passwords | self.server_passwords
                if len(p) >= SHORTEST_SECRET and p not in FIXED_NAMES}

    def shown(self):
        return sorted({p for p in self.watched() for text in self.outputs if p in text})


def option_passwords(args):
    """The values 01_Quarmet would take as -passwd and -userpasswd."""
    args = [str(a) for a in args]
    found = []
    for i, arg in enumerate(args):
        match = re.fullmatch(r"-+(?:user)?passwd(?:=(.*))?", arg, re.S)
        if match and match.group(1) is not None:
            found.append(match.group(1))
        elif match and i + 1 < len(args):
            found.append(args[i + 1])
    if not any(re.match(r"-+userpasswd(=|$)", a) for a in args):
        found.append(DEFAULT_USERPASSWD)
    return found


def connect_str_password(text):
    """Between the first ":" and the "@" before the database part, or the last
    "@" when a "/" inside the password leaves none before it."""
    head = text[:text.rfind("/")] if "/" in text else text
    at = head.rfind("@") if "@" in head else text.rfind("@")
    return text[:max(at, 0)].partition(":")[2]


def setting_passwords(setting):
    """The Redis password and the connect string's password, read from the
    settings text the way the check reads keys: in any case, and every
    occurrence, since a broken file is never read to the end."""
    if isinstance(setting, dict):
        setting = json.dumps(setting, ensure_ascii=False)
    if isinstance(setting, bytes):
        setting = setting.decode(errors="replace")
    found = []
    for key, value in re.findall(r'"(pass|mysqlconnectstr)"\s*:\s*"((?:[^"\\]|\\.)*)"', setting or "",
                                 re.I | re.S):
        try:
            value = json.loads(f'"{value}"', strict=False)
        except ValueError:
            pass
        found.append(value if key.lower() == "pass" else connect_str_password(value))
    return found


@pytest.fixture(scope="session")
def server_passwords():
    """The passwords of every server started in this session."""
    return set()


@pytest.fixture(autouse=True)
def secrets(server_passwords):
    """Fails the test when any output of its runs shows a password it used."""
    watch = Secrets(server_passwords)
    yield watch
    shown = watch.shown()
    assert not shown, f"passwords shown in the programs' output: {shown}"
