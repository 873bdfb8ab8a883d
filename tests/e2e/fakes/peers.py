"""Stand-in peers for what no real server does. Every peer that accepts runs
on scripted_peer's accept loop: a new peer is a script for one connection."""

import socket
import threading
from contextlib import contextmanager

from fakes import wire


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


def shut(conn):
    try:
        conn.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


@contextmanager
def scripted_peer(script, unix_path=None):
    """Accepts every connection and runs script(conn, stopped) on it, each on a
    thread of its own, so a client that retries meets the same peer again.
    On the way out every connection is shut down, which ends a script blocked
    in a read or a write, and every thread is joined. Listens on a port of
    127.0.0.1, or at unix_path; yields the port or the path."""
    if unix_path is None:
        srv = socket.create_server(("127.0.0.1", 0))
    else:
        srv = socket.socket(socket.AF_UNIX)
        srv.bind(str(unix_path))
        srv.listen()
    srv.settimeout(0.2)
    stopped = threading.Event()
    handlers = []
    closing = threading.Lock()  # a closed socket's number may already be another's

    def handle(conn):
        try:
            script(conn, stopped)
        except OSError:
            pass
        finally:
            with closing:
                conn.close()

    def serve():
        while not stopped.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                continue
            handler = threading.Thread(target=handle, args=(conn,), daemon=True)
            handler.start()
            handlers.append((handler, conn))

    acceptor = threading.Thread(target=serve, daemon=True)
    acceptor.start()
    try:
        yield srv.getsockname()[1] if unix_path is None else str(unix_path)
    finally:
        stopped.set()
        acceptor.join()
        for handler, conn in handlers:
            with closing:
                shut(conn)
            handler.join()
        srv.close()


def recv_or_stop(conn, stopped, size=65536):
    """The next bytes on a connection with a short time-out: b"" once the
    client left, None once the stand-in stopped."""
    while not stopped.is_set():
        try:
            return conn.recv(size)
        except socket.timeout:
            continue
    return None


def hold(conn, stopped):
    """Keeps the connection open, reading and ignoring whatever arrives."""
    conn.settimeout(0.2)
    while recv_or_stop(conn, stopped):
        pass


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


@contextmanager
def answering_peer(reply, wait_for_request=True):
    """Answers every connection with the same bytes, after its first request
    unless told otherwise."""
    def script(conn, stopped):
        conn.settimeout(10)
        if wait_for_request:
            conn.recv(65536)
        conn.sendall(reply)
        conn.recv(65536)

    with scripted_peer(script) as port:
        yield port


@contextmanager
def flooding_peer(head):
    """Answers the first request with head and then streams filler bytes
    until the client goes away; yields (port, sent), sent() counting bytes."""
    total = [0]

    def script(conn, stopped):
        chunk = b"a" * 65536
        conn.recv(65536)
        conn.sendall(head)
        while not stopped.is_set():
            total[0] += conn.send(chunk)

    with scripted_peer(script) as port:
        yield port, lambda: total[0]


def mysql_greeting(tls=False, method=b"mysql_native_password"):
    return wire.packet(0, wire.greeting(method=method, tls=tls))


def mysql_ok(sequence):
    return wire.packet(sequence, wire.OK)


def mysql_login_then_stall(conn, stopped):
    """Takes any login, says OK, and never answers again."""
    conn.sendall(mysql_greeting())
    sequence, _ = wire.read_packet(conn)
    conn.sendall(mysql_ok(sequence + 1))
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
        wire.read_packet(conn)
        if stage != "handshake":
            conn.settimeout(5)
            tls = context.wrap_socket(conn, server_side=True)
            sequence, _ = wire.read_packet(tls)
            if stage == "ping":
                tls.sendall(mysql_ok(sequence + 1))
        stopped.wait()
    return script


def redis_login_then_stall(conn, stopped):
    """Says +OK to the AUTH command and never answers again."""
    conn.recv(65536)
    conn.sendall(b"+OK\r\n")
    hold(conn, stopped)


class Recorded:
    """A MySQL stand-in's connection that adds every byte the client sends to
    received; its reads give up once the stand-in stops."""

    def __init__(self, conn, stopped, received):
        self.conn = conn
        self.stopped = stopped
        self.received = received

    def send(self, data):
        self.conn.sendall(data)

    def read_packet(self):
        """Reads one client packet's payload; None once the client left."""
        packet = wire.read_packet_with(self._read)
        return None if packet is None else packet[1]

    def linger(self):
        """Records whatever else arrives until the client leaves."""
        while data := recv_or_stop(self.conn, self.stopped):
            self.received.extend(data)

    def wait(self, seconds):
        return not self.stopped.wait(seconds)

    def _read(self, count):
        data = b""
        while len(data) < count:
            chunk = recv_or_stop(self.conn, self.stopped, count - len(data))
            if not chunk:
                return None
            self.received.extend(chunk)
            data += chunk
        return data


@contextmanager
def mysql_peer(script, unix_path=None):
    """Accepts connections and plays script(peer) on each, peer being the
    Recorded connection; received is a bytearray of every byte the client
    sent on any of them. Yields (port or path, received)."""
    received = bytearray()

    def play(conn, stopped):
        conn.settimeout(0.2)
        script(Recorded(conn, stopped, received))

    with scripted_peer(play, unix_path) as where:
        yield where, received


def greets_then_records(tls=False, method=b"mysql_native_password", delay=0.0):
    """Greets (after the delay), then takes in whatever the client sends."""
    def script(peer):
        if peer.wait(delay):
            peer.send(mysql_greeting(tls, method))
        peer.linger()
    return script


def greets_then_refuses(peer):
    """Greets, then refuses the login, asking for nothing else."""
    peer.send(mysql_greeting())
    if peer.read_packet() is not None:
        peer.send(wire.packet(2, wire.err(1045, b"28000", b"Access denied (stand-in)")))
        peer.linger()


def never_greets(peer):
    """Takes the connection in and says nothing."""
    peer.linger()


def drips_greeting(interval):
    """Announces a 1000-byte greeting and sends it one byte per interval."""
    def script(peer):
        peer.send(wire.header(1000, 0) + b"\x0a")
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
                peer.send(wire.header(1000, 1))
                while peer.wait(interval):
                    peer.send(b"x")
    return script


def switches_login_to(method, delay=0.0):
    """Greets with the native method, then, after the delay, asks the client
    to switch."""
    def script(peer):
        peer.send(mysql_greeting())
        if peer.read_packet() is not None and peer.wait(delay):
            peer.send(wire.packet(2, wire.auth_switch(method, b"ijklmnopqrstuvwxyzab\x00")))
            peer.linger()
    return script


def relaying(upstream_port, client_to_server, server_to_client):
    """A scripted peer's handler that connects each client to the server on
    upstream_port and runs the two directions, each on its own thread."""
    def relay(client, stopped):
        with socket.create_connection(("127.0.0.1", upstream_port)) as server:
            back = threading.Thread(target=server_to_client, args=(server, client), daemon=True)
            back.start()
            try:
                client_to_server(client, server)
            finally:
                back.join()
    return relay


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
    texts = []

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
            shut(client)
            shut(server)

    def client_to_server(client, server):
        claimed = False  # the client believes its texts are split
        joined = 0  # texts of several statements so far
        try:
            while True:
                sequence, payload = wire.read_packet(client)
                # After the login every command starts a new exchange at 0.
                command = payload[0] if sequence == 0 and payload else None
                if command == wire.COM_SET_OPTION and mode in ("refuse", "ignore"):
                    claimed = payload[1:3] == b"\x00\x00"
                    if mode == "refuse":
                        client.sendall(wire.packet(1, wire.err(1047, b"08S01", b"Unknown command")))
                    else:
                        client.sendall(mysql_ok(1))
                    continue
                if command == wire.COM_QUERY:
                    texts.append(payload[1:])
                    joined += b";" in payload.rstrip(b";")
                    if (claimed and mode == "ignore") or (mode == "probe only" and joined > 1):
                        payload = payload.split(b";")[0]
                server.sendall(wire.packet(sequence, payload))
        except OSError:
            pass
        finally:
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    with scripted_peer(relaying(upstream_port, client_to_server, server_to_client)) as port:
        yield port, texts


@contextmanager
def version_relay(upstream_port, greeted, answered):
    """Relays to a real MySQL server, which logs the client in and runs every
    statement, as a proxy in front of a server of another version: its
    greeting names the version greeted, and SELECT VERSION() answers the
    text answered (the server is asked for that text instead). Everything
    else passes unchanged. Yields (port, texts), texts listing every query
    text the client sent, in order."""
    texts = []
    version_query = b"SELECT VERSION();"
    answer_query = b"SELECT CONVERT(X'" + answered.encode().hex().encode() + b"' USING utf8mb4);"

    def server_to_client(server, client):
        try:
            sequence, payload = wire.read_packet(server)
            client.sendall(wire.packet(sequence, wire.greeting_version(payload, greeted)))
            while data := server.recv(65536):
                client.sendall(data)
        except OSError:
            pass
        finally:
            shut(client)
            shut(server)

    def client_to_server(client, server):
        try:
            while True:
                sequence, payload = wire.read_packet(client)
                if sequence == 0 and payload[:1] == bytes([wire.COM_QUERY]):
                    texts.append(payload[1:])
                    if payload[1:] == version_query:
                        payload = bytes([wire.COM_QUERY]) + answer_query
                server.sendall(wire.packet(sequence, payload))
        except OSError:
            pass
        finally:
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    with scripted_peer(relaying(upstream_port, client_to_server, server_to_client)) as port:
        yield port, texts
