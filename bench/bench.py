"""Times the kit's programs against the standard clients and the client
libraries doing the same work: 01_Quarmet's whole run on a new server against
the same statements through the mariadb client; its schema run on an old
server against the same provisioning followed by mariadb < file, locally and
through relays that delay each direction; 02_Sollvane against a small program
doing the same exchange straight with the client libraries and against
`mysqladmin ping && redis-cli ping`. Runs are paired (A B A B ...) and
reported as medians and ratios, and the end lists the kit's targets met or
missed. Start it with bench/run.sh, which builds what it needs first.
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import servers

ROOT = Path(__file__).resolve().parents[1]

SERVICE_PASSWORD = "bench-service-pw"
MIB = 1024 * 1024


def schema_text(tables, inserts):
    parts = []
    for t in range(tables):
        parts.append(f"CREATE TABLE t{t:03d} (\n"
                     "  id INT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
                     "  name VARCHAR(64) NOT NULL DEFAULT '' COMMENT '名称',\n"
                     "  note VARCHAR(255) NULL,\n"
                     "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                     "  PRIMARY KEY (id)\n"
                     f") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COMMENT='表 {t}';\n")
    for i in range(inserts):
        parts.append(f"INSERT INTO t{i % tables:03d} (name, note) "
                     f"VALUES ('row {i}', 'it''s row number {i}');\n")
    return "".join(parts)


class Measure:
    """Runs a program through the small launcher, which reports its wall time,
    CPU time and peak memory without the interpreter's own memory in it."""

    def __init__(self, launcher, scratch):
        self.launcher = launcher
        self.out = Path(scratch) / "measure.out"

    def __call__(self, args, cwd, stdin=None):
        with open(stdin or os.devnull, "rb") as source:
            done = subprocess.run([str(self.launcher), str(self.out), *map(str, args)], cwd=cwd,
                                  stdin=source, capture_output=True)
        if done.returncode != 0:
            raise RuntimeError(f"{args[0]} failed ({done.returncode}): "
                               f"{done.stderr.decode(errors='replace').strip()}")
        wall, cpu, rss = self.out.read_text().split()
        return float(wall), float(cpu), int(rss) * 1024


def reset(server):
    hosts = server.sql("SELECT host FROM mysql.user WHERE user = 'tarvex_sivra'")
    statements = [f"DROP USER 'tarvex_sivra'@{servers.sql_literal(h)}" for (h,) in hosts]
    statements += ["DROP DATABASE IF EXISTS tarvex_sivra", "FLUSH PRIVILEGES"]
    server.sql(";".join(statements))


def table_count(server):
    return int(server.sql("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES "
                          "WHERE TABLE_SCHEMA = 'tarvex_sivra'")[0][0])


def start_relay(port, delay_ms):
    relay = subprocess.Popen([sys.executable, str(ROOT / "bench" / "relay.py"), str(port),
                              str(delay_ms)], stdout=subprocess.PIPE, text=True)
    return relay, int(relay.stdout.readline())


def median(runs, index):
    return statistics.median(run[index] for run in runs)


def report(title, a_name, a_runs, b_name, b_runs):
    print(f"\n{title} ({len(a_runs)} pairs, medians)")
    print(f"  {'':28} {'wall s':>10} {'CPU s':>10} {'peak MiB':>10}")
    for name, runs in ((a_name, a_runs), (b_name, b_runs)):
        print(f"  {name:28} {median(runs, 0):10.4f} {median(runs, 1):10.4f} "
              f"{median(runs, 2) / MIB:10.2f}")
    ratios = [median(a_runs, i) / median(b_runs, i) for i in range(3)]
    print(f"  {'ratio':28} {ratios[0]:10.3f} {ratios[1]:10.3f} {ratios[2]:10.3f}")
    return ratios


def bench_schema(args, measure, server, scratch):
    kit_dir, client_dir = Path(scratch) / "kit", Path(scratch) / "client"
    kit_dir.mkdir()
    client_dir.mkdir()
    schema = schema_text(args.tables, args.inserts).encode()
    (kit_dir / "tarvex_sivra.sql").write_bytes(schema)
    (client_dir / "tarvex_sivra.sql").write_bytes(b"")
    schema_path = Path(scratch) / "schema.sql"
    schema_path.write_bytes(schema)
    statements = args.tables + args.inserts
    print(f"schema file: {statements} statements, {len(schema)} bytes")

    results = {}
    # One-way delays: 0 is the server's own port. Through the slow relays the
    # client's one text per statement would take minutes, so there the kit
    # runs alone and is compared with itself on the fastest relay.
    links = [0.0] + sorted(args.delay_ms) + sorted(args.slow_delay_ms)
    for delay in links:
        link = f"relay {2 * delay:g} ms round trip" if delay else "local"
        with_client = delay not in args.slow_delay_ms
        relay = None
        port = server.port
        if delay:
            relay, port = start_relay(server.port, delay)
        try:
            initialiser = [args.bin_dir / "01_Quarmet", "-port", port, "-passwd",
                           server.root_password, "-userpasswd", SERVICE_PASSWORD]
            client = ["mariadb", "--no-defaults", "--protocol=TCP", "-h127.0.0.1", f"-P{port}",
                      "-uroot", f"-p{server.root_password}", "tarvex_sivra"]
            kit_runs, client_runs, client_alone = [], [], []
            for _ in range(args.rounds):
                reset(server)
                kit_runs.append(measure(initialiser, kit_dir))
                assert table_count(server) == args.tables
                if not with_client:
                    continue
                reset(server)
                # The same provisioning by the kit, with an empty schema file.
                provisioning = measure(initialiser, client_dir)
                alone = measure(client, client_dir, stdin=schema_path)
                assert table_count(server) == args.tables
                client_alone.append(alone)
                client_runs.append((provisioning[0] + alone[0], provisioning[1] + alone[1],
                                    max(provisioning[2], alone[2])))
        finally:
            if relay:
                relay.terminate()
                relay.wait()
        if not with_client:
            print(f"\nschema file, {link}: 01_Quarmet alone ({len(kit_runs)} runs, medians)")
            print(f"  {'01_Quarmet':28} {median(kit_runs, 0):10.4f} {median(kit_runs, 1):10.4f} "
                  f"{median(kit_runs, 2) / MIB:10.2f}")
            results[delay] = {"kit": median(kit_runs, 0)}
            continue
        ratios = report(f"schema file, {link}: 01_Quarmet vs the same provisioning "
                        "and then mariadb tarvex_sivra < file", "01_Quarmet", kit_runs,
                        "provisioning + mariadb", client_runs)
        alone_ratio = median(kit_runs, 0) / median(client_alone, 0)
        print(f"  (mariadb < file alone: wall {median(client_alone, 0):.4f} s, CPU "
              f"{median(client_alone, 1):.4f} s, peak {median(client_alone, 2) / MIB:.2f} MiB; "
              f"01_Quarmet's whole run / mariadb < file alone: {alone_ratio:.3f})")
        peak = median(kit_runs, 2)
        print(f"  01_Quarmet peak {peak / MIB:.2f} MiB; file size + 6 MiB = "
              f"{(len(schema) + 6 * MIB) / MIB:.2f} MiB")
        results[delay] = {"kit": median(kit_runs, 0), "ratio": ratios[0], "cpu": ratios[1],
                          "alone": alone_ratio}
    return results


def full_run_statements(password):
    """What 01_Quarmet sends on a server without the service's account and
    database, as plain statements for the client."""
    return ["SELECT host FROM mysql.user WHERE user = 'tarvex_sivra'",
            "SELECT SCHEMA_NAME FROM INFORMATION_SCHEMA.SCHEMATA WHERE SCHEMA_NAME = 'tarvex_sivra'",
            "SELECT user, host FROM mysql.user WHERE user = 'tarvex_sivra'",
            "FLUSH PRIVILEGES",
            f"CREATE USER 'tarvex_sivra'@'%' IDENTIFIED BY {servers.sql_literal(password)}",
            "DROP DATABASE IF EXISTS tarvex_sivra",
            "CREATE DATABASE tarvex_sivra CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci",
            "GRANT ALL PRIVILEGES ON `tarvex\\_sivra`.* TO 'tarvex_sivra'@'%'",
            "FLUSH PRIVILEGES",
            "SELECT VERSION()"]


def bench_full_run(args, measure, server, scratch):
    work = Path(scratch) / "full"
    work.mkdir()
    initialiser = [args.bin_dir / "01_Quarmet", "-port", server.port, "-passwd",
                   server.root_password, "-userpasswd", SERVICE_PASSWORD]
    client = ["mariadb", "--no-defaults", "--protocol=TCP", "-h127.0.0.1", f"-P{server.port}",
              "-uroot", f"-p{server.root_password}",
              "-e", ";".join(full_run_statements(SERVICE_PASSWORD))]
    kit_runs, client_runs = [], []
    for _ in range(args.full_rounds):
        reset(server)
        kit_runs.append(measure(initialiser, work))
        reset(server)
        client_runs.append(measure(client, work))
    return report("01_Quarmet's whole run, new server, local: vs the same statements through "
                  "the mariadb client", "01_Quarmet", kit_runs, "mariadb -e", client_runs)


def bench_envcheck(args, measure, server, redis, scratch):
    work = Path(scratch) / "envcheck"
    (work / "assets").mkdir(parents=True)
    reset(server)
    (work / "tarvex_sivra.sql").write_bytes(b"")
    measure([args.bin_dir / "01_Quarmet", "-port", server.port, "-passwd", server.root_password,
             "-userpasswd", SERVICE_PASSWORD], work)
    dsn = (f"tarvex_sivra:{SERVICE_PASSWORD}@tcp(127.0.0.1:{server.port})/tarvex_sivra"
           "?charset=utf8mb4&parseTime=true")
    (work / "assets" / "setting.json").write_text(
        '{"mySqlConnectStr": "%s", "redisConfig": {"Host": "127.0.0.1", "Port": %d, '
        '"Db": 0, "Pass": "%s"}}' % (dsn, redis.port, redis.password))
    one_liner = " && ".join([
        shlex.join(["mysqladmin", "--no-defaults", "--protocol=TCP", "-h127.0.0.1",
                    f"-P{server.port}", "-utarvex_sivra", f"-p{SERVICE_PASSWORD}", "ping"]),
        shlex.join(["redis-cli", "-h", "127.0.0.1", "-p", str(redis.port), "-a", redis.password,
                    "--no-auth-warning", "ping"])])
    kit_runs, direct_runs, one_liner_runs = [], [], []
    for _ in range(args.envcheck_rounds):
        kit_runs.append(measure([args.bin_dir / "02_Sollvane"], work))
        direct_runs.append(measure([args.helper_dir / "direct_check"], work))
        one_liner_runs.append(measure(["sh", "-c", one_liner], work))
    direct = report("environment check, local: 02_Sollvane vs the client libraries straight",
                    "02_Sollvane", kit_runs, "direct_check", direct_runs)
    tools = report("environment check, local: 02_Sollvane vs mysqladmin ping && redis-cli ping",
                   "02_Sollvane", kit_runs, "mysqladmin && redis-cli", one_liner_runs)
    return {"direct": direct[0], "one-liner": tools[0], "peak": median(kit_runs, 2)}


def targets(schema, full, envcheck, args):
    """The kit's goals, each a figure of this run against its bound."""
    rows = [("02_Sollvane / direct_check, wall", envcheck["direct"], 0.7),
            ("02_Sollvane / mysqladmin && redis-cli, wall", envcheck["one-liner"], 0.5),
            ("02_Sollvane peak MiB", envcheck["peak"] / MIB, 4.0),
            ("01_Quarmet whole run / mariadb -e, wall", full[0], 0.6)]
    if 0.0 in schema:
        rows.append(("schema, local: 01_Quarmet / provisioning + mariadb < file, CPU",
                     schema[0.0]["cpu"], 0.35))
    fast = min(args.delay_ms)
    if fast in schema:
        rows.append((f"schema, relay {2 * fast:g} ms: 01_Quarmet / mariadb < file alone, wall",
                     schema[fast]["alone"], 0.2))
        for slow in args.slow_delay_ms:
            rows.append((f"schema: 01_Quarmet at {2 * slow:g} ms minus at {2 * fast:g} ms, s",
                         schema[slow]["kit"] - schema[fast]["kit"], 0.6))
    print("\ntargets")
    for name, value, bound in rows:
        print(f"  {name:62} {value:8.3f} <= {bound:<5g} {'met' if value <= bound else 'MISSED'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", type=Path, default=ROOT / "build")
    parser.add_argument("--helper-dir", type=Path, default=ROOT / "build" / "bench")
    parser.add_argument("--tables", type=int, default=200)
    parser.add_argument("--inserts", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5, help="pairs per link")
    parser.add_argument("--delay-ms", type=float, nargs="+", default=[0.5],
                        help="one-way delays of the relay runs against the client")
    parser.add_argument("--slow-delay-ms", type=float, nargs="*", default=[15.0],
                        help="one-way delays of relay runs of the kit alone")
    parser.add_argument("--full-rounds", type=int, default=21,
                        help="pairs of the whole run on a new server")
    parser.add_argument("--envcheck-rounds", type=int, default=41)
    parser.add_argument("--server-dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="where the servers keep their data (default: /dev/shm, in memory)")
    args = parser.parse_args()
    args.bin_dir, args.helper_dir = args.bin_dir.resolve(), args.helper_dir.resolve()
    # On a disk the server's own syncs for 200 CREATE TABLE take seconds and
    # vary by seconds, and would hide the clients' difference being measured.
    tempfile.tempdir = args.server_dir

    measure_scratch = tempfile.mkdtemp(prefix="kit-bench-")
    measure = Measure(args.helper_dir / "measure", measure_scratch)
    server = servers.MariaDB(version="5.7.44-log")
    new_server = servers.MariaDB()
    redis = servers.Redis(password="bench-redis-pw")
    try:
        schema = bench_schema(args, measure, server, measure_scratch)
        full = bench_full_run(args, measure, new_server, measure_scratch)
        envcheck = bench_envcheck(args, measure, server, redis, measure_scratch)
        targets(schema, full, envcheck, args)
    finally:
        server.stop()
        new_server.stop()
        redis.stop()
        subprocess.run(["rm", "-rf", measure_scratch])


if __name__ == "__main__":
    main()
