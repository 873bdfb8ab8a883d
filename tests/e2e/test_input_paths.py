"""What stands at the path of the schema file or the settings file, when it is
not a readable file of a sane size: the run ends with its fatal line, never
with an abort or a wait."""

import os

import pytest

ONE_MIB = 1024 * 1024
OLD_SERVER = "MySQL 数据库版本小于 5.7 即将提前初始化数据库表..."
SCHEMA_FAILED = "读取 SQL(./tarvex_sivra.sql) 文件失败:"
LOAD_FAILED = "加载 assets/setting.json 配置文件失败: "


def place(kind, path):
    """Puts a thing of the given kind at path (nothing for "missing")."""
    if kind == "directory":
        path.mkdir()
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        path.symlink_to("/dev/null")
    elif kind == "empty":
        path.write_bytes(b"")
    elif kind == "at limit":
        path.write_bytes(b"null".ljust(ONE_MIB))
    elif kind == "oversized":
        path.write_bytes(b"null".ljust(ONE_MIB + 1))


def kinds(*rows):
    """Rows of (kind, reason); a pipe and a device exist only on the Linux side."""
    linux_only = pytest.mark.linux_only("named pipes and /dev/null are Unix file kinds")
    return [pytest.param(*row, id=row[0], marks=[linux_only] if row[0] in ("fifo", "device") else [])
            for row in rows]


def assert_ended_with(result, message):
    assert "terminate called" not in result.stderr
    assert result.returncode == 1, result.stderr
    assert result.fatal_message() == message


@pytest.mark.parametrize("kind, reason", kinds(
    ("missing", "No such file or directory"),
    ("directory", "is a directory"),
    ("fifo", "is a named pipe, not a regular file"),
    ("device", "is a device, not a regular file"),
))
def test_schema_path_that_is_no_file(fresh_old_mariadb, run_initialiser, tmp_path, kind, reason):
    place(kind, tmp_path / "tarvex_sivra.sql")
    server = fresh_old_mariadb
    result = run_initialiser("-port", str(server.port), "-passwd", server.root_password, timeout=30)
    # The server's greeting names it old enough to need the file: the run ends
    # before the first statement, not after the database has been replaced.
    assert result.stdout == f"你的 MySQL 连接配置为: 127.0.0.1:{server.port}, 用户名(root), 密码(******)\n"
    assert_ended_with(result, f"{SCHEMA_FAILED}open ./tarvex_sivra.sql: {reason}")


def test_empty_schema_file_creates_nothing_and_succeeds(fresh_old_mariadb, run_initialiser):
    server = fresh_old_mariadb
    result = run_initialiser("-port", str(server.port), "-passwd", server.root_password, schema="")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.endswith(OLD_SERVER + "\n数据库表初始化成功!\n")
    assert server.sql("SHOW TABLES FROM tarvex_sivra") == []


@pytest.mark.parametrize("kind, message", kinds(
    ("missing", LOAD_FAILED + "open assets/setting.json: No such file or directory"),
    ("directory", LOAD_FAILED + "open assets/setting.json: is a directory"),
    ("fifo", LOAD_FAILED + "open assets/setting.json: is a named pipe, not a regular file"),
    ("device", LOAD_FAILED + "open assets/setting.json: is a device, not a regular file"),
    ("empty", LOAD_FAILED + "parse error at line 1, column 1: syntax error while parsing value "
                            "- unexpected end of input; expected '[', '{', or a literal"),
    ("oversized", LOAD_FAILED + f"read assets/setting.json: file too large ({ONE_MIB + 1} bytes, "
                                f"at most {ONE_MIB})"),
    # Read whole and loaded: the empty settings then fail at the first check.
    ("at limit", "连接 MySQL(?timeout=5s) 失败: invalid DSN: missing the slash separating the "
                 "database name"),
))
def test_settings_path_that_is_no_sane_file(run_envcheck, tmp_path, kind, message):
    (tmp_path / "assets").mkdir()
    place(kind, tmp_path / "assets" / "setting.json")
    result = run_envcheck(None, timeout=30)
    assert result.stdout == ""
    assert_ended_with(result, message)
