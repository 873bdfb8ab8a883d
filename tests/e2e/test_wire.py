"""The stand-ins' packet framing, checked on its own: every stand-in and relay
reads and cuts packets through it, so a fault here would show as a fault of
the programs."""

import socket

import pytest

from fakes import wire

# Payloads whose length needs each of the three length bytes.
PAYLOADS = [(0, b""), (1, b"\x03SELECT 1"), (255, b"x" * 0x100), (7, bytes(range(256)) * 0x203)]


@pytest.mark.parametrize("sequence, payload, framed", [
    (3, b"abc", b"\x03\x00\x00\x03abc"),
    (0, b"", b"\x00\x00\x00\x00"),
    (255, b"y" * 0x10203, b"\x03\x02\x01\xff" + b"y" * 0x10203),
])
def test_packet_is_framed_little_endian(sequence, payload, framed):
    assert wire.packet(sequence, payload) == framed
    assert wire.header(len(payload), sequence) == framed[:4]


def test_split_packets_keeps_a_packet_cut_anywhere():
    stream = b"".join(wire.packet(sequence, payload) for sequence, payload in PAYLOADS)
    for cut in sorted({1, 3, 4, 5, 14, len(stream) // 2, len(stream) - 1}):
        first, rest = wire.split_packets(stream[:cut])
        second, left = wire.split_packets(rest + stream[cut:])
        assert first + second == PAYLOADS, f"cut at {cut}"
        assert left == b"", f"cut at {cut}"


def test_read_packet_leaves_what_follows_the_packet():
    # A client sends its request for TLS and its TLS hello at once: the hello
    # must still be on the socket for the TLS layer after the packet is read.
    server, client = socket.socketpair()
    with server, client:
        client.sendall(wire.packet(1, b"request") + b"\x16\x03\x01hello")
        assert wire.read_packet(server) == (1, b"request")
        assert server.recv(100) == b"\x16\x03\x01hello"


def test_read_packet_fails_when_the_peer_leaves_mid_packet():
    server, client = socket.socketpair()
    with server:
        client.sendall(wire.header(10, 0) + b"half")
        client.close()
        with pytest.raises(ConnectionError):
            wire.read_packet(server)


@pytest.mark.parametrize("version", [b"5.6.47", b"8.0.36-standin-with-a-longer-name", b""])
def test_greeting_version_changes_the_version_alone(version):
    # The greeting's own builder names the version that the relay writes in.
    assert wire.greeting_version(wire.greeting(), version) == wire.greeting(version=version)
