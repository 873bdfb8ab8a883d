"""The README quotes the programs and the shipped settings sample; each block
or table it marks with a line "<!-- readme-check: LABEL -->" is compared here
with what the programs print against throwaway servers, and with the file
that ships, so that the README cannot drift from them."""

import re

import image
import pytest
import yaml

from conftest import ROOT, SCHEMA_FILE, reset
from programs import run_program

pytestmark = pytest.mark.linux_only("the README's texts are the same on both; one run suffices")

README = (ROOT / "README.md").read_text()
# In a quoted line, these words stand for what varies from run to run.
PLACEHOLDERS = {"ANSWER": ".*", "REASON": ".+", "STATEMENT": ".+", "HOST": ".+", "PORT": r"\d+",
                "VERSION": ".+", "CONNECT-STRING": ".+", "REDIS-URL": ".+"}


def marked(label):
    """The fenced block's text, or the table's lines, after the marker."""
    found = re.search(rf"^<!-- readme-check: {re.escape(label)} -->\n(.*?)(?=\n\n|\Z)", README,
                      re.MULTILINE | re.DOTALL)
    assert found, f"README.md lacks the block marked {label!r}"
    text = found.group(1)
    fenced = re.fullmatch(r"```\w*\n(.*)\n```", text, re.DOTALL)
    if fenced:
        return fenced.group(1)
    rows = text.splitlines()
    assert all(row.startswith("|") for row in rows), f"{label!r} marks neither a block nor a table"
    return rows


def quoted_lines(label):
    """The first cell of each row of a marked table, without its backticks."""
    rows = marked(label)[2:]
    cells = [re.match(r"\| `(.+?)` \|", row) for row in rows]
    assert all(cells), f"a row of {label!r} does not start with a quoted line"
    return [cell.group(1) for cell in cells]


def pattern(quoted):
    words = "|".join(re.escape(word) for word in PLACEHOLDERS)
    parts = re.split(f"({words})", quoted)
    return re.compile("".join(PLACEHOLDERS[p] if p in PLACEHOLDERS else re.escape(p) for p in parts))


def assert_matched_both_ways(quoted, printed, what):
    """Every quoted line is one the programs printed, and every line printed
    is quoted."""
    patterns = {line: pattern(line) for line in quoted}
    for line, compiled in patterns.items():
        assert any(compiled.fullmatch(p) for p in printed), f"{what}: nothing printed {line!r}"
    for line in printed:
        assert any(c.fullmatch(line) for c in patterns.values()), f"{what}: {line!r} is not quoted"


def test_settings_sample_is_the_shipped_file():
    shipped = (ROOT / "envcheck" / "assets" / "setting.json").read_text()
    assert marked("the shipped settings sample, envcheck/assets/setting.json") + "\n" == shipped


def test_usage_text_is_what_help_prints(bin_dir):
    result = run_program("./01_Quarmet", ["-help"], cwd=bin_dir)
    assert (result.returncode, result.stdout) == (0, "")
    assert result.stderr == marked("./01_Quarmet -help") + "\n"


def provision(run_initialiser, server, *args, **kwargs):
    return run_initialiser("-port", str(server.port), "-passwd", server.root_password, *args,
                           **kwargs)


def test_run_on_a_current_server_is_the_quoted_one(fresh_mariadb, run_initialiser):
    command, *quoted = marked("a run on a current server").splitlines()
    assert command.startswith("$ ./01_Quarmet -host 10.0.0.5 ")
    result = provision(run_initialiser, fresh_mariadb)
    assert (result.returncode, result.stderr) == (0, "")
    printed = result.stdout.splitlines()
    assert len(printed) == len(quoted), result.stdout
    # The quoted run is a MySQL 8.0 server's at 10.0.0.5:3306; the rest is
    # the same on every current server.
    *lines, version = quoted
    assert version.startswith("MySQL version: 8.")
    assert printed[:-1] == [line.replace("10.0.0.5:3306", f"127.0.0.1:{fresh_mariadb.port}")
                            for line in lines]
    assert printed[-1].startswith("MySQL version: 1")


def test_run_of_02_sollvane_is_the_quoted_one(mariadb, redis_server, run_envcheck):
    command, *quoted = marked("a run of 02_Sollvane that passes").splitlines()
    assert command == "$ ./02_Sollvane"
    result = run_envcheck(working_setting(mariadb, redis_server))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines() == quoted


def working_setting(mariadb, redis_server, **changes):
    redis = {"Host": "127.0.0.1", "Port": redis_server.port, "Db": 0, "Pass": redis_server.password}
    redis.update(changes)
    return {"mySqlConnectStr": f"root:{mariadb.root_password}@tcp(127.0.0.1:{mariadb.port})/",
            "redisConfig": redis}


def existing_account_and_database(server):
    server.sql("CREATE USER 'tarvex_sivra'@'%' IDENTIFIED BY 'old';"
               "CREATE DATABASE tarvex_sivra; CREATE TABLE tarvex_sivra.t (id INT)")


def test_lines_of_a_run_are_quoted_with_their_meaning(mariadb, old_mariadb, run_initialiser):
    runs = []
    reset(mariadb)
    runs.append(provision(run_initialiser, mariadb))
    reset(mariadb)
    existing_account_and_database(mariadb)
    runs.append(provision(run_initialiser, mariadb, stdin="yes\n"))
    reset(mariadb)
    reset(old_mariadb)
    runs.append(provision(run_initialiser, old_mariadb, schema=SCHEMA_FILE.read_bytes()))
    reset(old_mariadb)
    # The question waits on its line; at a terminal the answer and its Enter
    # end it.
    printed = [line for run in runs
               for line in run.stdout.replace("(1 是, 0 否):", "(1 是, 0 否):\n").splitlines()]
    assert_matched_both_ways(quoted_lines("the lines of a run"), printed, "01_Quarmet's lines")
    # The examples of a wrong answer are the program's own.
    assert '错误的输入(yes): parsing "yes": invalid syntax' in printed
    assert "`错误的输入(yes): parsing \"yes\": invalid syntax`" in README


def test_answer_ending_without_a_line_is_quoted(fresh_mariadb, run_initialiser):
    existing_account_and_database(fresh_mariadb)
    result = provision(run_initialiser, fresh_mariadb, stdin="")
    # No Enter was typed, so the line stands right after the question.
    assert result.stdout.endswith("(1 是, 0 否):错误的输入(): EOF\n")
    assert "`错误的输入(): EOF`" in README


def first_line(result):
    assert result.returncode == 1, result.stderr
    return result.fatal_message().split("\n")[0]


def test_fatal_lines_of_01_quarmet_are_quoted_with_their_meaning(mariadb, old_mariadb,
                                                                run_initialiser):
    missing_password = run_initialiser()
    assert len(missing_password.fatal_message().split("\n")) == 4  # "three more lines"
    printed = [first_line(missing_password),
               first_line(run_initialiser("-passwd", "pw", "-userpasswd=")),
               first_line(run_initialiser("-host", "a@b", "-passwd", "pw")),
               first_line(run_initialiser("-port", str(mariadb.port), "-passwd", "wrong"))]
    reset(mariadb)
    existing_account_and_database(mariadb)
    printed.append(first_line(provision(run_initialiser, mariadb, stdin="0\n")))
    reset(mariadb)
    reset(old_mariadb)
    printed.append(first_line(provision(run_initialiser, old_mariadb)))
    printed.append(first_line(provision(run_initialiser, old_mariadb, stdin="1\n",
                                        schema="CREATE TABLE a (id INT);NOT SQL")))
    reset(old_mariadb)
    assert_matched_both_ways(quoted_lines("the fatal lines of 01_Quarmet"), printed,
                             "01_Quarmet's fatal lines")
    # The wrong folder's line is quoted whole.
    assert f"`{printed[5]}`" in README


def test_fatal_lines_of_02_sollvane_are_quoted_with_their_meaning(mariadb, redis_server,
                                                                 run_envcheck):
    good = working_setting(mariadb, redis_server)
    printed = [first_line(run_envcheck(None)),
               first_line(run_envcheck(dict(good, mySqlConnectStr="no slash"))),
               first_line(run_envcheck(dict(good, mySqlConnectStr=f"root:wrong@tcp(127.0.0.1:"
                                                                   f"{mariadb.port})/"))),
               first_line(run_envcheck(working_setting(mariadb, redis_server, Pass="wrong")))]
    assert_matched_both_ways(quoted_lines("the fatal lines of 02_Sollvane"), printed,
                             "02_Sollvane's fatal lines")


def test_settings_without_redis_fail_as_quoted(mariadb, run_envcheck):
    result = run_envcheck({"mySqlConnectStr": f"root:{mariadb.root_password}@tcp(127.0.0.1:"
                                              f"{mariadb.port})/"})
    assert first_line(result).endswith(" 失败: dial tcp :0: invalid port")
    assert "`dial tcp :0: invalid port`" in README


def test_commands_that_restore_and_remove_the_account_work(fresh_mariadb, run_initialiser):
    server = fresh_mariadb
    existing_account_and_database(server)
    assert provision(run_initialiser, server, stdin="0\n").returncode == 1
    for label in ("restores the account", "removes the account and the database"):
        command = marked(label)
        statements = re.fullmatch(r'mariadb -h 10\.0\.0\.5 -u root -p -e "(.+)"', command)
        assert statements, command
        server.sql(statements.group(1).replace("NEW-PASSWORD", "restored"))
        if label == "restores the account":
            assert server.sql("SHOW TABLES FROM tarvex_sivra", user="tarvex_sivra",
                              password="restored") == [["t"]]
    assert server.sql("SELECT COUNT(*) FROM mysql.user WHERE user = 'tarvex_sivra'") == [["0"]]
    assert server.sql("SHOW DATABASES LIKE 'tarvex_sivra'") == []


def flowing(text):
    return " ".join(text.split())


def test_image_names_and_default_command_are_the_images():
    version = re.search(r"^project\(\S+ VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text(),
                        re.MULTILINE).group(1)
    text = flowing(README)
    for arch in image.ARCHES:
        assert f"`{image.KIT_NAME}:{image.image_tag(version, arch)}`" in text, arch
    (command,) = image.DEFAULT_COMMAND
    assert f"given no command, runs `{command}`" in text


def kubectl_lines():
    block = re.search(r"^```sh\n(kubectl create secret.*?)^```", README, re.MULTILINE | re.DOTALL)
    assert block, "README.md lacks the kubectl commands"
    return [" ".join(line.split()) for line in block.group(1).replace("\\\n", " ").splitlines()]


def test_kubectl_commands_name_what_the_shipped_manifests_hold():
    folder = ROOT / "packaging" / "kubernetes"
    documents = {(d["kind"], d["metadata"]["name"]): d
                 for path in folder.glob("*.yaml") for d in yaml.safe_load_all(path.read_text())}
    lines = kubectl_lines()
    for line in lines:
        applied = re.fullmatch(r"kubectl apply -f kubernetes/(\S+)", line)
        if applied:
            assert (folder / applied.group(1)).is_file(), line
        secret = re.match(r"kubectl create secret generic (\S+) (.+)", line)
        if secret:
            keys = re.findall(r"--from-(?:literal|file)=([^=]+)=", secret.group(2))
            stored = documents[("Secret", secret.group(1))]["stringData"]
            assert sorted(keys) == sorted(stored), line
    # The Job the commands wait on, delete and read the logs of.
    named = set(re.findall(r"\bjob[/ ](tarvex-[\w-]+)", README))
    assert named and {("Job", n) for n in named} <= set(documents), named
    (job,) = [d for (kind, _), d in documents.items() if kind == "Job"]
    # The init container the README names, whose log the logs command shows.
    assert "--all-containers" in " ".join(lines)
    gate = job["spec"]["template"]["spec"]["initContainers"][0]["name"]
    assert f"init container `{gate}`" in flowing(README)
