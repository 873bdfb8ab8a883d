"""A relay that ends idle connections, as proxies, load balancers and NAT
gateways do."""

import select
import socket
import struct
import time
from contextlib import contextmanager

from fakes import wire
from fakes.peers import scripted_peer

COM_STMT_PREPARE = 0x16
# Commands whose text is a statement.
STATEMENT_COMMANDS = {wire.COM_QUERY, COM_STMT_PREPARE}

# What a MySQL 8 server sends on a session it is about to end for idling.
IDLE_NOTICE = wire.packet(0, wire.err(4031, b"HY000", b"The client was disconnected by the "
                                      b"server because of inactivity. See wait_timeout and "
                                      b"interactive_timeout for configuring this behavior."))


class Record:
    """What crossed the relay: every statement text the client sent, in order
    over all connections, and how each connection ended."""

    def __init__(self):
        self.statements = []
        self.connections = 0
        self.idle_cuts = 0

    def count(self, fragment):
        return sum(fragment in text for text in self.statements)


def end(conn, how):
    """"fin" closes the connection in order; "rst" resets it."""
    if how == "rst":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def take_statements(buffer, record):
    """Records the statements among the whole packets in buffer and gives back
    what is left of the next one."""
    packets, rest = wire.split_packets(buffer)
    for sequence, payload in packets:
        # After the login every command opens an exchange at sequence 0.
        if sequence == 0 and payload and payload[0] in STATEMENT_COMMANDS:
            record.statements.append(payload[1:].decode(errors="replace"))
    return rest


@contextmanager
def idle_cutting_relay(upstream_port, idle_limit, how="fin", cut_at=None):
    """Relays to a real MySQL server and ends each connection that has carried
    nothing either way for idle_limit seconds ("fin", "rst"), or only says so
    the way a MySQL 8 server does, unasked, and keeps relaying ("notice"):
    whatever then reads the next answer would read the notice in its place.
    With cut_at, the first statement
    that holds that text is passed on and the client's connection then ends
    ("fin") before the answer comes back. Yields (port, record)."""
    record = Record()

    def relay(client, stopped):
        record.connections += 1
        with socket.create_connection(("127.0.0.1", upstream_port)) as server:
            pending = b""
            noticed = False
            last = time.monotonic()
            while not stopped.is_set():
                readable, _, _ = select.select([client, server], [], [], 0.05)
                if not readable:
                    if time.monotonic() - last >= idle_limit and not noticed:
                        record.idle_cuts += 1
                        if how != "notice":
                            end(client, how)
                            return
                        client.sendall(IDLE_NOTICE)
                        noticed = True
                    continue
                last = time.monotonic()
                for conn in readable:
                    data = conn.recv(65536)
                    if not data:
                        return
                    if conn is server:
                        client.sendall(data)
                        continue
                    seen = len(record.statements)
                    pending = take_statements(pending + data, record)
                    server.sendall(data)
                    if cut_at and any(cut_at in text for text in record.statements[seen:]):
                        end(client, "fin")
                        return

    with scripted_peer(relay) as port:
        yield port, record
