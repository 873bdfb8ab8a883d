"""Stand-in peers for what no real server does."""

import socket
import struct
import threading
from contextlib import contextmanager


@contextmanager
def silent_peer():
    """Listens and never accepts: the kernel completes the handshake, nothing
    is ever said."""
    with socket.create_server(("127.0.0.1", 0)) as srv:
        yield srv.getsockname()[1]


@contextmanager
def closed_port():
    """A port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    yield port


@contextmanager
def answering_peer(reply, wait_for_request=True):
    """Accepts connections and answers each with the same bytes."""
    srv = socket.create_server(("127.0.0.1", 0))
    stop = threading.Event()

    def serve():
        srv.settimeout(0.2)
        while not stop.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(10)
                try:
                    if wait_for_request:
                        conn.recv(65536)
                    conn.sendall(reply)
                    conn.recv(65536)
                except OSError:
                    pass

    worker = threading.Thread(target=serve, daemon=True)
    worker.start()
    try:
        yield srv.getsockname()[1]
    finally:
        stop.set()
        worker.join()
        srv.close()


@contextmanager
def tripwire():
    """A listening port that must never be contacted; yields (port, touched)."""
    with socket.create_server(("127.0.0.1", 0)) as srv:
        srv.setblocking(False)

        def touched():
            try:
                conn, _ = srv.accept()
            except BlockingIOError:
                return False
            conn.close()
            return True

        yield srv.getsockname()[1], touched


@contextmanager
def flooding_peer(head):
    """Answers the first request with head and then streams filler bytes
    until the client goes away; yields (port, sent), sent() counting bytes."""
    srv = socket.create_server(("127.0.0.1", 0))
    stop = threading.Event()
    total = [0]

    def serve():
        srv.settimeout(10)
        try:
            conn, _ = srv.accept()
        except OSError:
            return
        with conn:
            chunk = b"a" * 65536
            try:
                conn.recv(65536)
                conn.sendall(head)
                while not stop.is_set():
                    total[0] += conn.send(chunk)
            except OSError:
                pass

    worker = threading.Thread(target=serve, daemon=True)
    worker.start()
    try:
        yield srv.getsockname()[1], lambda: total[0]
    finally:
        stop.set()
        srv.close()
        worker.join()


@contextmanager
def scripted_peer(script):
    """Accepts every connection and runs script(conn, stopped) on it, each on a
    thread of its own, so a client that retries meets the same peer again."""
    srv = socket.create_server(("127.0.0.1", 0))
    srv.settimeout(0.2)
    stopped = threading.Event()
    handlers = []

    def handle(conn):
        with conn:
            try:
                script(conn, stopped)
            except OSError:
                pass

    def serve():
        while not stopped.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                continue
            handler = threading.Thread(target=handle, args=(conn,), daemon=True)
            handler.start()
            handlers.append(handler)

    acceptor = threading.Thread(target=serve, daemon=True)
    acceptor.start()
    try:
        yield srv.getsockname()[1]
    finally:
        stopped.set()
        acceptor.join()
        for handler in handlers:
            handler.join()
        srv.close()


def hold(conn, stopped):
    """Keeps the connection open, reading and ignoring whatever arrives."""
    conn.settimeout(0.2)
    while not stopped.is_set():
        try:
            if not conn.recv(65536):
                return
        except socket.timeout:
            continue


def close_at_once(conn, stopped):
    pass


def say_then_hold(data):
    def script(conn, stopped):
        conn.sendall(data)
        hold(conn, stopped)
    return script


def drip(head, every=2.0):
    """Sends the head at once, then one more byte every few seconds."""
    def script(conn, stopped):
        conn.sendall(head)
        while not stopped.wait(every):
            conn.sendall(b"a")
    return script


def stream(head):
    """Sends the head, then bytes as fast as the client takes them."""
    def script(conn, stopped):
        conn.sendall(head)
        conn.settimeout(0.2)
        chunk = bytes(65536)
        while not stopped.is_set():
            try:
                conn.sendall(chunk)
            except socket.timeout:
                continue
    return script


def mysql_packet(sequence, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([sequence]) + payload


def mysql_greeting():
    """A protocol 10 greeting offering mysql_native_password and no TLS."""
    capabilities = (0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000  # through SECURE_CONNECTION
                    | 0x10000 | 0x20000 | 0x80000)  # MULTI_STATEMENTS, MULTI_RESULTS, PLUGIN_AUTH
    salt = b"abcdefghijklmnopqrst"
    payload = (b"\x0a" + b"5.7.44-stand-in\x00" + struct.pack("<I", 7) + salt[:8] + b"\x00"
               + struct.pack("<H", capabilities & 0xFFFF) + bytes([45]) + struct.pack("<H", 2)
               + struct.pack("<H", capabilities >> 16) + bytes([21]) + bytes(10) + salt[8:]
               + b"\x00" + b"mysql_native_password\x00")
    return mysql_packet(0, payload)


def read_mysql_packet(conn):
    header = b""
    while len(header) < 4:
        piece = conn.recv(4 - len(header))
        if not piece:
            raise ConnectionError("client went away")
        header += piece
    left = int.from_bytes(header[:3], "little")
    while left:
        piece = conn.recv(left)
        if not piece:
            raise ConnectionError("client went away")
        left -= len(piece)
    return header[3]


def mysql_login_then_stall(conn, stopped):
    """Takes any login, says OK, and never answers again."""
    conn.sendall(mysql_greeting())
    sequence = read_mysql_packet(conn)
    conn.sendall(mysql_packet(sequence + 1, b"\x00\x00\x00\x02\x00\x00\x00"))
    hold(conn, stopped)


def redis_login_then_stall(conn, stopped):
    """Says +OK to the AUTH command and never answers again."""
    conn.recv(65536)
    conn.sendall(b"+OK\r\n")
    hold(conn, stopped)
