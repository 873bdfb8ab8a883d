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


def mysql_tls_then_stall(context, stage):
    """Offers TLS and takes the client's request for it, then stalls at the
    stage named: "handshake" (the client's hello goes unanswered), "login"
    (the TLS session is set up, the login goes unanswered) or "ping" (the
    login is answered with OK, the next command never is). A stalled server
    keeps the connection open whatever the client does, even after it has
    shut its side down. context is a server-side ssl.SSLContext."""
    def script(conn, stopped):
        conn.sendall(mysql_greeting(tls=True))
        read_mysql_packet(conn)
        if stage != "handshake":
            conn.settimeout(5)
            tls = context.wrap_socket(conn, server_side=True)
            sequence = read_mysql_packet(tls)
            if stage == "ping":
                tls.sendall(mysql_ok(sequence + 1))
        stopped.wait()
    return script


def redis_login_then_stall(conn, stopped):
    """Says +OK to the AUTH command and never answers again."""
    conn.recv(65536)
    conn.sendall(b"+OK\r\n")
    hold(conn, stopped)


# Capability bits of the MySQL handshake that the stand-ins below announce.
CLIENT_SSL = 0x0800
_CAPABILITIES = (0x0001 | 0x0004 | 0x0008 | 0x0200 | 0x2000 | 0x8000 | 0x10000 | 0x20000
                 | 0x80000 | 0x200000)


def mysql_greeting(tls=False, method=b"mysql_native_password"):
    """A protocol-10 server greeting naming the given login method."""
    caps = _CAPABILITIES | (CLIENT_SSL if tls else 0)
    return mysql_packet(0, b"\x0a" + b"5.7.44-standin\x00" + (7).to_bytes(4, "little")
                   + b"abcdefgh" + b"\x00" + (caps & 0xFFFF).to_bytes(2, "little") + b"\x2d"
                   + b"\x02\x00" + (caps >> 16).to_bytes(2, "little") + bytes([21])
                   + bytes(10) + b"ijklmnopqrst\x00" + method + b"\x00")


def mysql_ok(seq):
    return mysql_packet(seq, b"\x00\x00\x00\x02\x00\x00\x00")


def mysql_auth_switch(method, data=b"ijklmnopqrstuvwxyzab\x00"):
    return mysql_packet(2, b"\xfe" + method + b"\x00" + data)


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


COM_QUERY = 0x03
COM_SET_OPTION = 0x1B


@contextmanager
def single_statement_relay(upstream_port, mode):
    """Relays to a real MySQL server, which logs the client in and runs every
    statement, while playing a server or proxy without texts of several
    statements: mode "refuse" answers the request to switch them on with
    error 1047, "ignore" acknowledges it and reads only the first statement
    of each text from then on, "probe only" splits the first text of several
    statements and reads only the first statement of every later one, "pass"
    changes nothing. Yields (port, texts),
    texts listing every query text the client sent, in order."""
    srv = socket.create_server(("127.0.0.1", 0))
    srv.settimeout(0.2)
    stop = threading.Event()
    texts = []
    workers = []

    def read_exactly(conn, count):
        data = b""
        while len(data) < count:
            piece = conn.recv(count - len(data))
            if not piece:
                raise ConnectionError("peer went away")
            data += piece
        return data

    def server_to_client(server, client):
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    break
                client.sendall(data)
        except OSError:
            pass
        finally:
            for conn in (client, server):
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def client_to_server(client, server):
        claimed = False  # the client believes its texts are split
        joined = 0  # texts of several statements so far
        try:
            while True:
                header = read_exactly(client, 4)
                payload = read_exactly(client, int.from_bytes(header[:3], "little"))
                sequence = header[3]
                # After the login every command starts a new exchange at 0.
                command = payload[0] if sequence == 0 and payload else None
                if command == COM_SET_OPTION and mode in ("refuse", "ignore"):
                    claimed = payload[1:3] == b"\x00\x00"
                    if mode == "refuse":
                        client.sendall(mysql_packet(1, b"\xff\x17\x04#08S01Unknown command"))
                    else:
                        client.sendall(mysql_ok(1))
                    continue
                if command == COM_QUERY:
                    texts.append(payload[1:])
                    joined += b";" in payload.rstrip(b";")
                    if (claimed and mode == "ignore") or (mode == "probe only" and joined > 1):
                        payload = payload.split(b";")[0]
                        header = mysql_packet(sequence, payload)[:4]
                server.sendall(header + payload)
        except (OSError, ConnectionError):
            pass
        finally:
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def serve():
        while not stop.is_set():
            try:
                client, _ = srv.accept()
            except OSError:
                continue
            server = socket.create_connection(("127.0.0.1", upstream_port))
            for target, args in ((client_to_server, (client, server)),
                                 (server_to_client, (server, client))):
                worker = threading.Thread(target=target, args=args, daemon=True)
                worker.start()
                workers.append((worker, client, server))

    acceptor = threading.Thread(target=serve, daemon=True)
    acceptor.start()
    try:
        yield srv.getsockname()[1], texts
    finally:
        stop.set()
        acceptor.join()
        for worker, client, server in workers:
            for conn in (client, server):
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            worker.join()
            client.close()
            server.close()
        srv.close()
