"""The kit's main job on throwaway servers: provisions a MariaDB server that
reports itself as 5.7 (so the schema file runs), then checks the service's
settings against it and a Redis server."""

import json
import secrets
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import servers

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build-demo"


def show(title, args, cwd, stdin=None):
    print(f"\n$ {title}", flush=True)
    done = subprocess.run(args, cwd=cwd, input=stdin, text=True)
    print(f"[exit status {done.returncode}]", flush=True)
    return done.returncode


def main():
    root_password = secrets.token_urlsafe(12)
    redis_password = secrets.token_urlsafe(12)
    print("Starting a throwaway MariaDB (reporting version 5.7.44-log) and Redis ...", flush=True)
    started = []
    try:
        started.append(servers.MariaDB(root_password=root_password, version="5.7.44-log"))
        started.append(servers.Redis(password=redis_password))
    except (OSError, RuntimeError, subprocess.SubprocessError) as error:
        for server in started:
            server.stop()
        print(f"The throwaway servers did not start: {error}", file=sys.stderr, flush=True)
        return 1
    mariadb, redis = started
    workdir = Path(tempfile.mkdtemp(prefix="kit-demo-"))
    try:
        shutil.copy(BUILD / "tarvex_sivra.sql", workdir)
        status = show(f"./01_Quarmet -port {mariadb.port} -passwd ******",
                      [BUILD / "01_Quarmet", "-port", str(mariadb.port), "-passwd", root_password],
                      workdir, stdin="")

        setting = json.loads((ROOT / "envcheck" / "assets" / "setting.json").read_text())
        setting["mySqlConnectStr"] = setting["mySqlConnectStr"].replace(
            "127.0.0.1:3306", f"127.0.0.1:{mariadb.port}")
        setting["redisConfig"].update(Port=redis.port, Pass=redis_password)
        (workdir / "assets").mkdir()
        (workdir / "assets" / "setting.json").write_text(json.dumps(setting, indent=2))
        status = status or show("./02_Sollvane", [BUILD / "02_Sollvane"], workdir)
    finally:
        redis.stop()
        mariadb.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
