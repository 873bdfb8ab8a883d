"""The MySQL protocol pieces the stand-ins speak: packets, the server's
greeting, OK, ERR and the request to switch the login method. Every stand-in
and relay frames and cuts packets here, so a 3-byte length and its sequence
id are read one way only."""

CLIENT_LONG_PASSWORD = 0x0001  # tells the client it talks to a MySQL server, not MariaDB
CLIENT_LONG_FLAG = 0x0004
CLIENT_CONNECT_WITH_DB = 0x0008
CLIENT_PROTOCOL_41 = 0x0200
CLIENT_SSL = 0x0800
CLIENT_TRANSACTIONS = 0x2000
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_MULTI_STATEMENTS = 0x10000
CLIENT_MULTI_RESULTS = 0x20000
CLIENT_PLUGIN_AUTH = 0x80000
CLIENT_CONNECT_ATTRS = 0x100000
CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA = 0x200000

# What every stand-in announces; CLIENT_SSL is added where TLS is offered.
# With CLIENT_CONNECT_ATTRS the client appends its attributes to the login,
# after everything a stand-in reads or a test looks for.
CAPABILITIES = (CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_CONNECT_WITH_DB
                | CLIENT_PROTOCOL_41 | CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION
                | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS | CLIENT_PLUGIN_AUTH
                | CLIENT_CONNECT_ATTRS | CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA)

UTF8MB4_GENERAL_CI = 45
UTF8MB4_0900_AI_CI = 255  # a MySQL 8 server's default, unknown to MariaDB

COM_QUIT = 0x01
COM_QUERY = 0x03
COM_SET_OPTION = 0x1B

OK = b"\x00\x00\x00\x02\x00\x00\x00"  # no rows, no insert id, autocommit on


HEADER_SIZE = 4  # a 3-byte payload length, then the sequence id


def packet(sequence, payload):
    return header(len(payload), sequence) + payload


def header(size, sequence):
    """A packet header alone, for a payload that follows slowly or never."""
    return size.to_bytes(3, "little") + bytes([sequence])


def greeting(scramble=b"abcdefghijklmnopqrst", method=b"mysql_native_password", tls=False,
             version=b"5.7.44-standin", charset=UTF8MB4_GENERAL_CI, connection_id=7):
    """The payload of a protocol-10 greeting naming the given login method."""
    caps = CAPABILITIES | (CLIENT_SSL if tls else 0)
    return (b"\x0a" + version + b"\x00" + connection_id.to_bytes(4, "little") + scramble[:8]
            + b"\x00" + (caps & 0xFFFF).to_bytes(2, "little") + bytes([charset]) + b"\x02\x00"
            + (caps >> 16).to_bytes(2, "little") + bytes([len(scramble) + 1]) + bytes(10)
            + scramble[8:] + b"\x00" + method + b"\x00")


def greeting_version(payload, version):
    """A server's greeting payload with its version text replaced: protocol 10
    puts the version, up to its NUL, right after the protocol byte."""
    end = payload.index(b"\0", 1)
    return payload[:1] + version + payload[end:]


def err(code, state, message):
    return b"\xff" + code.to_bytes(2, "little") + b"#" + state + message


def auth_switch(method, data):
    return b"\xfe" + method + b"\x00" + data


def split_packets(buffer):
    """The whole packets at the start of buffer as (sequence, payload) pairs,
    and the bytes of the next one that have come so far: for a relay, which
    passes bytes on as they come and reads packets out of them on the side."""
    packets = []
    while len(buffer) >= HEADER_SIZE:
        end = HEADER_SIZE + int.from_bytes(buffer[:3], "little")
        if len(buffer) < end:
            break
        packets.append((buffer[3], buffer[HEADER_SIZE:end]))
        buffer = buffer[end:]
    return packets, buffer


def read_packet_with(read):
    """(sequence, payload) of the next packet, read(count) giving exactly count
    bytes, or None once the peer has gone; then this gives None too. It never
    asks for a byte past the packet: what follows (a TLS hello after the
    request for TLS) stays for whoever reads next."""
    head = read(HEADER_SIZE)
    if head is None:
        return None
    payload = read(int.from_bytes(head[:3], "little"))
    if payload is None:
        return None
    return head[3], payload


def recv_exactly(conn, count):
    data = b""
    while len(data) < count:
        piece = conn.recv(count - len(data))
        if not piece:
            raise ConnectionError("peer went away")
        data += piece
    return data


def read_packet(conn):
    """(sequence, payload) of the next packet on a blocking connection."""
    return read_packet_with(lambda count: recv_exactly(conn, count))
