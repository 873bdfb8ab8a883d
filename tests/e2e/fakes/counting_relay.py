"""A relay that counts the round trips between a client and a real MySQL
server. A round trip (an exchange) begins each time the client speaks after
the server has spoken, or first: what the client sends before the server's
next word, however many packets and segments, belongs to the same one. So
the figure depends on what the client waits for, never on timing, and a
command the server does not answer (closing a prepared statement) rides
along with the next."""

import select
import socket
from contextlib import contextmanager

from fakes import wire
from fakes.peers import scripted_peer

COM_PING = 0x0E
COM_STMT_PREPARE = 0x16
COM_STMT_EXECUTE = 0x17
COM_STMT_CLOSE = 0x19

NAMES = {wire.COM_QUIT: "QUIT", COM_PING: "PING", wire.COM_SET_OPTION: "SET_OPTION",
         COM_STMT_EXECUTE: "STMT_EXECUTE", COM_STMT_CLOSE: "STMT_CLOSE"}
TEXT_COMMANDS = {wire.COM_QUERY: "", COM_STMT_PREPARE: "PREPARE "}


class Exchanges:
    """What crossed the relay: per connection, its exchanges, each the list
    of what the client sent in it ("login", "PING", a statement's text)."""

    def __init__(self):
        self.connections = []

    def counts(self):
        return [len(exchanges) for exchanges in self.connections]

    def listing(self):
        return "\n".join(f"connection {n}: " + " | ".join("+".join(sent) for sent in exchanges)
                         for n, exchanges in enumerate(self.connections, 1))


def describe(sequence, payload):
    # After the login every command opens an exchange at sequence 0; a packet
    # at another sequence is part of the login.
    if sequence != 0 or not payload:
        return "login"
    command = payload[0]
    if command in TEXT_COMMANDS:
        return TEXT_COMMANDS[command] + payload[1:].decode(errors="replace")
    return NAMES.get(command, f"command {command:#x}")


def take_packets(buffer, exchange):
    """Adds the whole packets in buffer to the exchange and gives back what
    is left of the next one."""
    packets, rest = wire.split_packets(buffer)
    exchange.extend(describe(sequence, payload) for sequence, payload in packets)
    return rest


@contextmanager
def counting_relay(upstream_port):
    """Relays every connection to the server on upstream_port and counts its
    exchanges. Yields (port, exchanges)."""
    record = Exchanges()

    def relay(client, stopped):
        exchanges = []
        record.connections.append(exchanges)
        with socket.create_connection(("127.0.0.1", upstream_port)) as server:
            pending = b""
            client_speaks = False
            while True:
                readable, _, _ = select.select([server, client], [], [], 0.05)
                # Whatever the client sent before it went away is counted
                # before the stand-in stops.
                if not readable and stopped.is_set():
                    return
                # The server's bytes first: the client's next turn can only
                # have come after them.
                for conn in sorted(readable, key=lambda c: c is client):
                    data = conn.recv(65536)
                    if not data:
                        return
                    if conn is server:
                        client_speaks = False
                        client.sendall(data)
                        continue
                    if not client_speaks:
                        exchanges.append([])
                        client_speaks = True
                    pending = take_packets(pending + data, exchanges[-1])
                    server.sendall(data)

    with scripted_peer(relay) as port:
        yield port, record
