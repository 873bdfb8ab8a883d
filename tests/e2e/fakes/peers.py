"""Stand-in peers for what no real server does."""

import socket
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


# Capability bits of the MySQL handshake that the stand-ins below announce.
CLIENT_SSL = 0x0800
_CAPABILITIES = (0x0001 | 0x0004 | 0x0008 | 0x0200 | 0x2000 | 0x8000 | 0x10000 | 0x20000
                 | 0x80000 | 0x200000)


def _packet(seq, payload):
    return len(payload).to_bytes(3, "little") + bytes([seq]) + payload


def mysql_greeting(tls=False, method=b"mysql_native_password"):
    """A protocol-10 server greeting naming the given login method."""
    caps = _CAPABILITIES | (CLIENT_SSL if tls else 0)
    return _packet(0, b"\x0a" + b"5.7.44-standin\x00" + (7).to_bytes(4, "little")
                   + b"abcdefgh" + b"\x00" + (caps & 0xFFFF).to_bytes(2, "little") + b"\x2d"
                   + b"\x02\x00" + (caps >> 16).to_bytes(2, "little") + bytes([21])
                   + bytes(10) + b"ijklmnopqrst\x00" + method + b"\x00")


def mysql_ok(seq):
    return _packet(seq, b"\x00\x00\x00\x02\x00\x00\x00")


def mysql_auth_switch(method, data=b"ijklmnopqrstuvwxyzab\x00"):
    return _packet(2, b"\xfe" + method + b"\x00" + data)


@contextmanager
def mysql_peer(script):
    """Accepts connections and plays script(conn, received) on each;
    received is a bytearray of every byte the client sent on any of them.
    Yields (port, received)."""
    srv = socket.create_server(("127.0.0.1", 0))
    received = bytearray()
    stop = threading.Event()

    class Recorded:
        def __init__(self, conn):
            self.conn = conn

        def send(self, data):
            self.conn.sendall(data)

        def read_packet(self):
            """Reads one client packet (recorded); None once the client left."""
            header = self._read(4)
            if header is None:
                return None
            return self._read(int.from_bytes(header[:3], "little"))

        def linger(self):
            """Records whatever else arrives until the client leaves."""
            while not stop.is_set():
                try:
                    data = self.conn.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    return
                received.extend(data)

        def wait(self, seconds):
            stop.wait(seconds)
            return not stop.is_set()

        def _read(self, count):
            data = b""
            while len(data) < count and not stop.is_set():
                try:
                    chunk = self.conn.recv(count - len(data))
                except socket.timeout:
                    continue
                if not chunk:
                    return None
                received.extend(chunk)
                data += chunk
            return data if len(data) == count else None

    def handle(conn):
        with conn:
            conn.settimeout(0.2)
            try:
                script(Recorded(conn))
            except OSError:
                pass

    def serve():
        srv.settimeout(0.2)
        while not stop.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                continue
            threading.Thread(target=handle, args=(conn,), daemon=True).start()

    worker = threading.Thread(target=serve, daemon=True)
    worker.start()
    try:
        yield srv.getsockname()[1], received
    finally:
        stop.set()
        worker.join()
        srv.close()


def greets_then_records(tls=False, method=b"mysql_native_password"):
    """Greets, then takes in whatever the client sends."""
    def script(peer):
        peer.send(mysql_greeting(tls, method))
        peer.linger()
    return script


def drips_greeting(interval):
    """Announces a 1000-byte greeting and sends it one byte per interval."""
    def script(peer):
        peer.send((1000).to_bytes(3, "little") + b"\x00" + b"\x0a")
        while peer.wait(interval):
            peer.send(b"x")
    return script


def offers_tls_then_drips(interval):
    """Offers TLS, takes the client's request for it, then answers the TLS
    hello with a long record sent one byte per interval."""
    def script(peer):
        peer.send(mysql_greeting(tls=True))
        if peer.read_packet() is not None:
            peer.send(b"\x16\x03\x03\x40\x00")
            while peer.wait(interval):
                peer.send(b"x")
    return script


def accepts_login_then_stalls(peer):
    """Greets, answers the login with OK, then never answers again."""
    peer.send(mysql_greeting())
    if peer.read_packet() is not None:
        peer.send(mysql_ok(2))
        peer.linger()


def accepts_login_then_drips(interval):
    """Greets, answers the login with OK, then answers the next command with
    a 1000-byte reply sent one byte per interval."""
    def script(peer):
        peer.send(mysql_greeting())
        if peer.read_packet() is not None:
            peer.send(mysql_ok(2))
            if peer.read_packet() is not None:
                peer.send((1000).to_bytes(3, "little") + b"\x01")
                while peer.wait(interval):
                    peer.send(b"x")
    return script


def switches_login_to(method, delay=0.0):
    """Greets with the native method, then, after the delay, asks the client
    to switch."""
    def script(peer):
        peer.send(mysql_greeting())
        if peer.read_packet() is not None and peer.wait(delay):
            peer.send(mysql_auth_switch(method))
            peer.linger()
    return script
