"""Times 01_Quarmet's schema run against the standard client, locally and
through a relay that delays each direction, and 02_Sollvane against a small
program doing the same exchange straight with the client libraries. Runs are
paired (A B A B ...) and reported as medians and ratios. Start it with
bench/run.sh, which builds what it needs first.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "scripts"))

import servers  # noqa: E402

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
    links = [("local", 0)] + [(f"relay {2 * d:g} ms round trip", d) for d in args.delay_ms]
    for link, delay in links:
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
        results[link] = report(f"schema file, {link}: 01_Quarmet vs the same provisioning "
                               "and then mariadb tarvex_sivra < file", "01_Quarmet", kit_runs,
                               "provisioning + mariadb", client_runs)
        print(f"  (mariadb < file alone: wall {median(client_alone, 0):.4f} s, CPU "
              f"{median(client_alone, 1):.4f} s, peak {median(client_alone, 2) / MIB:.2f} MiB)")
        peak = median(kit_runs, 2)
        print(f"  01_Quarmet peak {peak / MIB:.2f} MiB; file size + 6 MiB = "
              f"{(len(schema) + 6 * MIB) / MIB:.2f} MiB")
    return results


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
    kit_runs, direct_runs = [], []
    for _ in range(args.envcheck_rounds):
        kit_runs.append(measure([args.bin_dir / "02_Sollvane"], work))
        direct_runs.append(measure([args.helper_dir / "direct_check"], work))
    return report("environment check, local: 02_Sollvane vs the client libraries straight",
                  "02_Sollvane", kit_runs, "direct_check", direct_runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", type=Path, default=ROOT / "build")
    parser.add_argument("--helper-dir", type=Path, default=ROOT / "build" / "bench")
    parser.add_argument("--tables", type=int, default=200)
    parser.add_argument("--inserts", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5, help="pairs per link")
    parser.add_argument("--delay-ms", type=float, nargs="*", default=[0.5],
                        help="one-way delays of the relay runs")
    parser.add_argument("--envcheck-rounds", type=int, default=41)
    args = parser.parse_args()
    args.bin_dir, args.helper_dir = args.bin_dir.resolve(), args.helper_dir.resolve()

    measure_scratch = tempfile.mkdtemp(prefix="kit-bench-")
    measure = Measure(args.helper_dir / "measure", measure_scratch)
    server = servers.MariaDB(version="5.7.44-log")
    redis = servers.Redis(password="bench-redis-pw")
    try:
        bench_schema(args, measure, server, measure_scratch)
        bench_envcheck(args, measure, server, redis, measure_scratch)
    finally:
        server.stop()
        redis.stop()
        subprocess.run(["rm", "-rf", measure_scratch])


if __name__ == "__main__":
    main()
