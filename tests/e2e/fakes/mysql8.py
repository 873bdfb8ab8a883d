"""A stand-in for a MySQL 8 server's login, for the methods that MariaDB does
not offer: it checks every answer as the real server does (scrambles, RSA
with OAEP padding, the password XOR the nonce), over plain TCP or TLS, and
records what crossed the wire. After a login it answers every command with
OK, enough for a ping."""

import hashlib
import os
import ssl
import threading
from contextlib import contextmanager
from dataclasses import dataclass, field

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from fakes import wire
from fakes.peers import recv_or_stop, scripted_peer
from fakes.wire import (CLIENT_CONNECT_WITH_DB, CLIENT_PLUGIN_AUTH,
                        CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA, CLIENT_SECURE_CONNECTION, CLIENT_SSL)

FAST_AUTH_OK = b"\x01\x03"
FULL_AUTH = b"\x01\x04"
KEY_REQUEST = b"\x02"          # caching_sha2_password's request for the public key
SHA256_KEY_REQUEST = b"\x01"   # sha256_password's


def native_scramble(password, nonce):
    """SHA1(password) XOR SHA1(nonce + SHA1(SHA1(password)))."""
    if not password:
        return b""
    stage1 = hashlib.sha1(password).digest()
    stage2 = hashlib.sha1(stage1).digest()
    mixed = hashlib.sha1(nonce + stage2).digest()
    return bytes(a ^ b for a, b in zip(stage1, mixed))


def caching_sha2_scramble(password, nonce):
    """SHA256(password) XOR SHA256(SHA256(SHA256(password)) + nonce)."""
    if not password:
        return b""
    digest1 = hashlib.sha256(password).digest()
    digest2 = hashlib.sha256(digest1).digest()
    mixed = hashlib.sha256(digest2 + nonce).digest()
    return bytes(a ^ b for a, b in zip(digest1, mixed))


def xor_nonce(data, nonce):
    return bytes(b ^ nonce[i % len(nonce)] for i, b in enumerate(data))


class ServerKey:
    """The server's RSA key pair for the password exchange without TLS."""

    def __init__(self):
        self.private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.pem = self.private.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)

    def password(self, ciphertext, nonce):
        """The password a client encrypted (RSA-OAEP with SHA-1, the password
        and its NUL XOR the nonce); None when it does not decrypt."""
        try:
            plain = self.private.decrypt(ciphertext, padding.OAEP(
                mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None))
        except ValueError:
            return None
        plain = xor_nonce(plain, nonce)
        return plain[:-1] if plain.endswith(b"\0") else None


_KEY = None


def server_key():
    global _KEY
    if _KEY is None:
        _KEY = ServerKey()
    return _KEY


@dataclass
class Recording:
    """What clients sent: wire holds the bytes as they crossed the network,
    plain the same after TLS was taken off; answers lists each login answer
    the server checked as (method, form, accepted), tls whether each login
    ran under TLS."""
    wire: bytearray = field(default_factory=bytearray)
    plain: bytearray = field(default_factory=bytearray)
    answers: list = field(default_factory=list)
    tls: list = field(default_factory=list)
    lock: threading.Lock = field(default_factory=threading.Lock)


class Channel:
    """One client connection, plain or (after start_tls) TLS, packet by packet."""

    def __init__(self, conn, recording, stop):
        self.conn = conn
        self.recording = recording
        self.stop = stop
        self.tls = None
        self.incoming = self.outgoing = None
        self.buffer = b""
        self.seq = 0

    def _raw_recv(self):
        data = recv_or_stop(self.conn, self.stop)
        if data is None:
            raise ConnectionError("stand-in stopped")
        if not data:
            raise ConnectionError("client went away")
        with self.recording.lock:
            self.recording.wire.extend(data)
        return data

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.conn.sendall(data)

    def start_tls(self, context):
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        # The client's hello may have come in the same read as its request
        # for TLS.
        self.incoming.write(self.buffer)
        self.buffer = b""
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                self.incoming.write(self._raw_recv())
        self._flush()

    def _recv(self):
        if self.tls is None:
            data = self._raw_recv()
        else:
            while True:
                try:
                    data = self.tls.read(65536)
                    break
                except ssl.SSLWantReadError:
                    self.incoming.write(self._raw_recv())
            if not data:
                raise ConnectionError("client closed TLS")
        with self.recording.lock:
            self.recording.plain.extend(data)
        return data

    def _read(self, count):
        while len(self.buffer) < count:
            self.buffer += self._recv()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def read_packet(self):
        sequence, payload = wire.read_packet_with(self._read)
        self.seq = (sequence + 1) & 0xFF
        return payload

    def send(self, payload):
        packet = wire.packet(self.seq, payload)
        self.seq = (self.seq + 1) & 0xFF
        if self.tls is None:
            self.conn.sendall(packet)
        else:
            self.tls.write(packet)
            self._flush()


def nonce():
    """20 printable bytes without '$', as the server makes them."""
    return bytes(33 + b % 90 for b in os.urandom(20)).replace(b"$", b"%")


def greeting(scramble, method, tls):
    return wire.greeting(scramble, method, tls, version=b"8.0.36-standin",
                         charset=wire.UTF8MB4_0900_AI_CI, connection_id=11)


def access_denied(user):
    return wire.err(1045, b"28000",
                    b"Access denied for user '" + user + b"'@'localhost' (using password: YES)")


def read_lenenc(data, at):
    first = data[at]
    if first < 0xFB:
        return first, at + 1
    width = {0xFC: 2, 0xFD: 3, 0xFE: 8}[first]
    return int.from_bytes(data[at + 1:at + 1 + width], "little"), at + 1 + width


def parse_login(payload):
    """(capabilities, user, auth data, database, method) of a login packet."""
    caps = int.from_bytes(payload[:4], "little")
    at = 32
    end = payload.index(b"\0", at)
    user, at = payload[at:end], end + 1
    if caps & CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA:
        size, at = read_lenenc(payload, at)
    elif caps & CLIENT_SECURE_CONNECTION:
        size, at = payload[at], at + 1
    else:
        size = payload.index(b"\0", at) - at
    data, at = payload[at:at + size], at + size
    database = b""
    if caps & CLIENT_CONNECT_WITH_DB and at < len(payload):
        end = payload.index(b"\0", at)
        database, at = payload[at:end], end + 1
    method = b""
    if caps & CLIENT_PLUGIN_AUTH and at < len(payload):
        end = payload.index(b"\0", at)
        method = payload[at:end]
    return caps, user, data, database, method


class Login:
    """The server's side of one login for an account (user, password, method)."""

    def __init__(self, channel, recording, account, key, cached):
        self.channel = channel
        self.recording = recording
        self.user, self.password, self.method = account
        self.key = key
        self.cached = cached

    def note(self, form, accepted):
        with self.recording.lock:
            self.recording.answers.append((self.method.decode(), form, accepted))
        return accepted

    def run(self, scramble, client_method, data):
        # An answer for the account's own method is checked as it is (the
        # nonce stays the same); any other is asked again for that method.
        if client_method != self.method:
            self.channel.send(wire.auth_switch(self.method, scramble + b"\0"))
            data = self.channel.read_packet()
        check = {b"mysql_native_password": self.native, b"caching_sha2_password": self.caching_sha2,
                 b"sha256_password": self.sha256, b"mysql_clear_password": self.clear}[self.method]
        return check(scramble, data)

    def native(self, scramble, data):
        return self.note("scramble", data == native_scramble(self.password, scramble))

    def clear(self, scramble, data):
        return self.note("clear", data.rstrip(b"\0") == self.password)

    def caching_sha2(self, scramble, data):
        # Under TLS a client may skip the scramble and send the password.
        if self.channel.tls is not None and len(data) != 32:
            return self.full_authentication(scramble, data, KEY_REQUEST)
        if self.cached and data == caching_sha2_scramble(self.password, scramble):
            self.channel.send(FAST_AUTH_OK)
            return self.note("scramble", True)
        self.channel.send(FULL_AUTH)
        return self.full_authentication(scramble, self.channel.read_packet(), KEY_REQUEST)

    def sha256(self, scramble, data):
        if not data and not self.password:
            return self.note("empty", True)
        return self.full_authentication(scramble, data, SHA256_KEY_REQUEST)

    def full_authentication(self, scramble, data, key_request):
        if data == key_request:
            self.channel.send(b"\x01" + self.key.pem)
            sent = self.key.password(self.channel.read_packet(), scramble)
            return self.note("rsa", sent == self.password)
        if self.channel.tls is not None:
            return self.note("clear over TLS", data == self.password + b"\0")
        # Without TLS the server takes anything else for the encrypted
        # password; a password in clear fails to decrypt.
        return self.note("clear" if data.rstrip(b"\0") == self.password else "other", False)


def serve_commands(channel):
    """OK to every command until COM_QUIT or the client leaves."""
    while True:
        payload = channel.read_packet()
        channel.seq = 1
        if payload[:1] == bytes([wire.COM_QUIT]):
            return
        channel.send(wire.OK)


@contextmanager
def mysql8_server(method, password, greeting_method=None, cached=False, certificate=None,
                  user=b"root", hang_up_after_client=False):
    """A server whose one account (user, password) logs in with method, and
    whose greeting names greeting_method (the same by default); TLS is offered
    when certificate (a servers.Certificate) is given. cached: the server holds the
    account's caching_sha2_password entry, so the fast path is taken.
    hang_up_after_client: after refusing a login the server waits (up to 5 s)
    for the client to hang up instead of closing at once, as a server does.
    Yields (port, recording)."""
    method = method.encode() if isinstance(method, str) else method
    greeting_method = greeting_method or method
    greeting_method = greeting_method.encode() if isinstance(greeting_method, str) else greeting_method
    password = password.encode() if isinstance(password, str) else password
    context = None
    if certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*certificate)
    key = server_key()
    recording = Recording()

    def handle(conn, stop):
        conn.settimeout(0.2)
        channel = Channel(conn, recording, stop)
        try:
            scramble = nonce()
            channel.send(greeting(scramble, greeting_method, context is not None))
            payload = channel.read_packet()
            if len(payload) == 32 and int.from_bytes(payload[:4], "little") & CLIENT_SSL:
                channel.start_tls(context)
                payload = channel.read_packet()
            with recording.lock:
                recording.tls.append(channel.tls is not None)
            caps, login_user, data, _, client_method = parse_login(payload)
            login = Login(channel, recording, (user, password, method), key, cached)
            if login_user == user and login.run(scramble, client_method, data):
                channel.send(wire.OK)
                serve_commands(channel)
            else:
                channel.send(access_denied(login_user))
                if hang_up_after_client:
                    conn.settimeout(5)
                    conn.recv(65536)
        except (ValueError, KeyError):  # a login the stand-in cannot read
            pass

    with scripted_peer(handle) as port:
        yield port, recording
