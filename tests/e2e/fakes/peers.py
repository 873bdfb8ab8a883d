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
