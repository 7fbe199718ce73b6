"""DNS servers for the system tests, all on loopback inside the namespace:

- `unbound`: a real unbound serving the zone in data/sample.test.zone as plain
  DNS on 127.0.0.1:53 and [::1]:53 (the rig's resolv.conf names 127.0.0.1)
  and as DNS over HTTPS on 127.0.0.1:443 and DNS over TLS on 127.0.0.1:853
  with a certificate for dns.sample.test from the rig's test CA;
- `ScriptedDns`: a plain DNS server over UDP and TCP on one port whose answers
  a test scripts, for servers that misbehave on purpose;
- `named`: a real bind9 serving data/cdn.test.zone authoritatively as plain
  DNS on 127.0.0.1 at a port of its own, handing out records in random order,
  and with a certificate also as DNS over TLS at a second port.
"""

import errno
import pathlib
import random
import socket
import struct
import subprocess
import tempfile
import threading
import time

import pytest

import rig

DATA = pathlib.Path(__file__).resolve().parent / "data"
ZONE = DATA / "sample.test.zone"
DOH_URL = "https://dns.sample.test/dns-query"

UNBOUND_CONF = """\
server:
  verbosity: 1
  num-threads: 1
  directory: "{dir}"
  chroot: ""
  username: ""
  pidfile: "{dir}/unbound.pid"
  do-daemonize: no
  use-syslog: no
  logfile: "{dir}/unbound.log"
  so-reuseport: no
  do-ip4: yes
  do-ip6: yes
  do-udp: yes
  do-tcp: yes
  interface: 127.0.0.1@53
  interface: ::1@53
  interface: 127.0.0.1@443
  interface: 127.0.0.1@853
  https-port: 443
  tls-port: 853
  http-endpoint: "/dns-query"
  tls-service-pem: "{cert}"
  tls-service-key: "{key}"
  access-control: 127.0.0.0/8 allow
  access-control: ::1/128 allow
  module-config: "iterator"
  # Authoritative for the test zone only: everything else is refused at
  # once instead of being sent towards a root server that is not there.
  local-zone: "." refuse
  local-zone: "sample.test." transparent
  minimal-responses: yes
  # Records in the order of the zone file, so that "the first A record" is fixed.
  rrset-roundrobin: no

auth-zone:
  name: "sample.test."
  zonefile: "{zone}"
  for-downstream: yes
  for-upstream: no
  fallback-enabled: no

remote-control:
  control-enable: no
"""


class Unbound:
    """A running unbound; `stop()` ends it."""

    def __init__(self, namespace):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="unbound-", dir=namespace.root))
        cert, key = namespace.issue("dns.sample.test", ["dns.sample.test"])
        self.conf = self.dir / "unbound.conf"
        self.conf.write_text(UNBOUND_CONF.format(dir=self.dir, cert=cert, key=key, zone=ZONE))
        self.log = self.dir / "unbound.log"
        self.process = None

    def start(self):
        check = subprocess.run(["unbound-checkconf", str(self.conf)], capture_output=True, text=True)
        if check.returncode != 0:
            raise RuntimeError(f"unbound configuration rejected: {check.stdout}{check.stderr}")
        self.process = subprocess.Popen(["unbound", "-d", "-c", str(self.conf)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            rig.wait_for_port(53)
            rig.wait_for_port(53, host="::1")
            rig.wait_for_port(443)
            rig.wait_for_port(853)
        except RuntimeError:
            self.stop()
            raise RuntimeError(f"unbound did not start: {self.log_text()}")
        return self

    def stop(self):
        rig.stop_process(self.process)

    def log_text(self):
        stderr = ""
        if self.process and self.process.poll() is not None and self.process.stderr:
            stderr = self.process.stderr.read().decode(errors="replace")
        text = self.log.read_text(errors="replace") if self.log.exists() else ""
        return stderr + text


@pytest.fixture(scope="session")
def unbound(namespace):
    """The real resolver of the namespace: 127.0.0.1:53, [::1]:53, DNS over
    HTTPS at https://dns.sample.test/dns-query (127.0.0.1:443) and DNS over
    TLS at tls://dns.sample.test:853."""
    server = Unbound(namespace).start()
    yield server
    server.stop()


# --- bind9 ------------------------------------------------------------------

CDN_ZONE = DATA / "cdn.test.zone"

NAMED_CONF = """\
{tls}options {{
  directory "{dir}";
  pid-file "{dir}/named.pid";
  session-keyfile "{dir}/session.key";
  managed-keys-directory "{dir}";
  listen-on port {port} {{ 127.0.0.1; }};
  {listen_tls}
  listen-on-v6 {{ none; }};
  recursion no;
  dnssec-validation no;
  notify no;
  # Every answer's records in a fresh random order, so that nothing can
  # depend on the order in which the zone file lists them.
  rrset-order {{ order random; }};
}};

# No control channel: the server is ended by a signal.
controls {{ }};

zone "cdn.test" {{
  type primary;
  file "{zone}";
}};
"""


class Named:
    """A running bind9 `named` in the foreground, authoritative for cdn.test;
    `stop()` ends it."""

    def __init__(self, namespace, tls=None):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="named-", dir=namespace.root))
        self.port = _free_udp_and_tcp_port()
        self.address = f"127.0.0.1:{self.port}"
        self.conf = self.dir / "named.conf"
        # With `tls` (a certificate and its key): DNS over TLS at `tls_port` too.
        self.tls_port = rig.free_port() if tls else None
        tls_block = listen_tls = ""
        if tls:
            tls_block = f'tls dot {{ cert-file "{tls[0]}"; key-file "{tls[1]}"; }};\n'
            listen_tls = f"listen-on port {self.tls_port} tls dot {{ 127.0.0.1; }};"
        conf = NAMED_CONF.format(dir=self.dir, port=self.port, zone=CDN_ZONE, tls=tls_block, listen_tls=listen_tls)
        self.conf.write_text(conf)
        self.log = self.dir / "named.log"
        self.process = None

    def start(self):
        check = subprocess.run(["named-checkconf", "-z", str(self.conf)], capture_output=True, text=True)
        if check.returncode != 0:
            raise RuntimeError(f"named configuration rejected: {check.stdout}{check.stderr}")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(["named", "-g", "-n", "1", "-c", str(self.conf)],
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        # Listening comes before the zone is loaded: ready once it answers
        # for the zone with authority.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.process.poll() is None:
            reply = ask(self.port, "cdn.test.", TYPE_SOA)
            if reply and struct.unpack("!H", reply[2:4])[0] & FLAG_AA:
                rig.wait_for_port(self.port)
                if self.tls_port:
                    rig.wait_for_port(self.tls_port)
                return self
            time.sleep(0.1)
        self.stop()
        raise RuntimeError(f"named did not start: {self.log.read_text(errors='replace')}")

    def stop(self):
        rig.stop_process(self.process)


@pytest.fixture(scope="session")
def named(namespace):
    """bind9 serving data/cdn.test.zone on 127.0.0.1 at `named.address`."""
    server = Named(namespace).start()
    yield server
    server.stop()


def _free_udp_and_tcp_port():
    for _ in range(100):
        port = rig.free_port()
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
    raise RuntimeError("no port free for both UDP and TCP")


def ask(port, name, qtype, host="127.0.0.1"):
    """One query over UDP without recursion; the response's octets, or None."""
    query = struct.pack("!HHHHHH", random.randrange(1 << 16), 0, 1, 0, 0, 0) + question(name, qtype)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.5)
        try:
            s.sendto(query, (host, port))
            return s.recv(65535)
        except OSError:
            return None


def answer_records(wire):
    """(type, record data) of each record in the answer section of a response."""
    qdcount, ancount = struct.unpack("!HH", wire[4:8])
    offset = 12
    for _ in range(qdcount):
        offset = _skip_name(wire, offset) + 4
    records = []
    for _ in range(ancount):
        offset = _skip_name(wire, offset)
        rtype, _, _, length = struct.unpack("!HHIH", wire[offset:offset + 10])
        offset += 10
        records.append((rtype, wire[offset:offset + length]))
        offset += length
    return records


def _skip_name(wire, offset):
    while wire[offset] and wire[offset] < 0xC0:
        offset += 1 + wire[offset]
    return offset + (2 if wire[offset] else 1)


# --- Scripted plain DNS servers -------------------------------------------

TYPE_A, TYPE_CNAME, TYPE_SOA, TYPE_AAAA, TYPE_HTTPS, TYPE_CAA = 1, 5, 6, 28, 65, 257
FLAG_QR, FLAG_AA, FLAG_TC, FLAG_RD, FLAG_Z = 0x8000, 0x0400, 0x0200, 0x0100, 0x0040


class Query:
    """The parts of a received query that a script needs, when it came and,
    over UDP, from which socket address."""

    def __init__(self, wire, peer=None):
        self.wire = wire
        self.peer = peer
        self.arrived = time.monotonic()
        self.id, self.flags, self.qdcount = struct.unpack("!HHH", wire[:6])
        self.name, end = read_name(wire, 12)
        self.qtype, self.qclass = struct.unpack("!HH", wire[end:end + 4])
        self.question = wire[12:end + 4]


def read_name(wire, offset):
    labels = []
    while wire[offset]:
        length = wire[offset]
        labels.append(wire[offset + 1:offset + 1 + length].decode("latin-1"))
        offset += 1 + length
    return ".".join(labels) + ".", offset + 1


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        if label:
            raw = label.encode("latin-1")
            out += bytes([len(raw)]) + raw
    return out + b"\0"


def question(name, qtype, qclass=1):
    return encode_name(name) + struct.pack("!HH", qtype, qclass)


def record(name, rtype, rdata, ttl=60):
    return encode_name(name) + struct.pack("!HHIH", rtype, 1, ttl, len(rdata)) + rdata


def a(name, text):
    return record(name, TYPE_A, socket.inet_pton(socket.AF_INET, text))


def aaaa(name, text):
    return record(name, TYPE_AAAA, socket.inet_pton(socket.AF_INET6, text))


def cname(name, target):
    return record(name, TYPE_CNAME, encode_name(target))


def https(name, priority, target=".", alpn=(), ech=None):
    """An HTTPS record (RFC 9460) with the alpn and ech parameters given."""
    params = b""
    if alpn:
        ids = b"".join(bytes([len(i)]) + i.encode() for i in alpn)
        params += struct.pack("!HH", 1, len(ids)) + ids
    if ech is not None:
        params += struct.pack("!HH", 5, len(ech)) + ech
    return record(name, TYPE_HTTPS, struct.pack("!H", priority) + encode_name(target) + params)


def answer(query, records=(), flags=FLAG_QR | FLAG_RD, rcode=0, msg_id=None, questions=None):
    """A response to `query`: its ID and question unless told otherwise."""
    qs = [query.question] if questions is None else questions
    header = struct.pack("!HHHHHH", query.id if msg_id is None else msg_id, flags | rcode, len(qs),
                         len(records), 0, 0)
    return header + b"".join(qs) + b"".join(records)


class Raw(bytes):
    """Octets that a TCP answer sends as they are, without the length frame."""


# A TCP script's answer that keeps the connection open and silent until the
# client closes it or the server stops.
HOLD = object()


class ScriptedDns:
    """A plain DNS server on 127.0.0.1 (or ::1, or a link-local address with
    its zone such as "fe80::53%qfzone0"), UDP and TCP on one port.

    `script(query, transport)` returns the messages to send back ("udp":
    each as one datagram, from a list or from an iterable that may never end;
    "tcp": a list, each framed with its length, or as it is when it is
    `Raw`), or an empty list for silence; over TCP it may return `HOLD`
    instead. Every query is kept in `queries` as
    (transport, Query), with the time it came and, over UDP, its sender. Each datagram and each connection is served on a
    thread of its own, as the program's two queries leave together."""

    def __init__(self, script, host="127.0.0.1", port=None):
        self.script = script
        self.host = host
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        # UDP and TCP on one port number. A free UDP port may be taken for
        # TCP (by a connection of an earlier test); then another is tried.
        for attempt in range(1 if port else 100):
            self.udp = socket.socket(family, socket.SOCK_DGRAM)
            self.udp.bind(_bind_address(host, port or 0))
            self.port = self.udp.getsockname()[1]
            self.tcp = socket.socket(family, socket.SOCK_STREAM)
            self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                self.tcp.bind(_bind_address(host, self.port))
                break
            except OSError as error:
                self.udp.close()
                self.tcp.close()
                if port or error.errno != errno.EADDRINUSE or attempt == 99:
                    raise
        self.tcp.listen(8)
        self.queries = []
        self._stopping = False
        self._threads = [threading.Thread(target=self._serve_udp, daemon=True),
                         threading.Thread(target=self._serve_tcp, daemon=True)]
        for t in self._threads:
            t.start()

    @property
    def address(self):
        return f"[{self.host}]:{self.port}" if ":" in self.host else f"{self.host}:{self.port}"

    def transports(self, qtype=None):
        """The transports of the queries, in the order they came; with
        `qtype`, of the queries of that type alone."""
        return [transport for transport, query in self.queries if qtype is None or query.qtype == qtype]

    def qtypes(self):
        """The types of the queries, in ascending order: the program's two
        lookups ask at the same time, so the order of coming is no one's."""
        return sorted(query.qtype for _, query in self.queries)

    def _start(self, target, *args):
        worker = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(worker)
        worker.start()

    def _serve_udp(self):
        while not self._stopping:
            try:
                wire, peer = self.udp.recvfrom(4096)
            except OSError:
                return
            if self._stopping or len(wire) < 12:
                continue
            query = Query(wire, peer)
            self.queries.append(("udp", query))
            self._start(self._answer_udp, query, peer)

    def _answer_udp(self, query, peer):
        for message in self.script(query, "udp"):
            if self._stopping:
                break
            try:
                self.udp.sendto(message, peer)
            except OSError:
                break  # the client has gone (a script may send without end)

    def _serve_tcp(self):
        while not self._stopping:
            try:
                conn, _ = self.tcp.accept()
            except OSError:
                return
            self._start(self._answer_tcp, conn)

    def _answer_tcp(self, conn):
        with conn:
            conn.settimeout(5)
            try:
                length = struct.unpack("!H", _read_exactly(conn, 2))[0]
                query = Query(_read_exactly(conn, length))
            except (OSError, struct.error):
                return
            self.queries.append(("tcp", query))
            messages = self.script(query, "tcp")
            if messages is HOLD:
                self._hold(conn)
                return
            try:
                for message in messages:
                    conn.sendall(message if isinstance(message, Raw) else struct.pack("!H", len(message)) + message)
            except OSError:
                return  # the client has gone
            # Let the client read before the connection closes.
            time.sleep(0.05)

    def _hold(self, conn):
        conn.settimeout(0.1)
        while not self._stopping:
            try:
                if not conn.recv(4096):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def stop(self):
        self._stopping = True
        for s in (self.udp, self.tcp):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        for t in self._threads:
            t.join(timeout=5)


def _bind_address(host, port):
    """The socket address of a host text; a zone ("fe80::53%qfzone0") goes
    into the scope field, since Python's bind() leaves it at 0 otherwise."""
    if "%" not in host:
        return (host, port)
    address, zone = host.split("%", 1)
    return (address, port, 0, int(zone) if zone.isdigit() else socket.if_nametoindex(zone))


def _read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


@pytest.fixture
def scripted():
    """Starts scripted servers for one test: `scripted(script, host=...)`."""
    started = []

    def start(script, host="127.0.0.1", port=None):
        server = ScriptedDns(script, host, port)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()
