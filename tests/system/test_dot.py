"""DNS over TLS as a user meets it: real resolvers (unbound's tls-port,
bind9's listen-on tls) that must give the report that they give over plain
DNS, and a scripted TLS server that answers out of order, closes early,
stays silent or shows a certificate that must be refused."""

import socket
import ssl
import struct
import threading
import time

import pytest

import rig
import servers
from servers import TYPE_A, TYPE_HTTPS, Query, answer, named, unbound  # noqa: F401 (fixtures)

LOOKUP_FAILED = "Critical error: can't finish DNS lookup: can't resolve 'shop.sample.test': "
SHOP_IP = "198.51.100.7"
DNS_LIMIT = 2
# Generous: a run ends within its limit and this much more, which covers the
# start of the program (of Wine too) on a busy machine.
SLACK = 1.5


def good(query):
    """The address for the A query; an HTTPS record with h2 for the HTTPS query."""
    if query.qtype == TYPE_A:
        return answer(query, [servers.a(query.name, SHOP_IP)])
    return answer(query, [servers.https(query.name, 1, alpn=["h2"])])


class Ended(Exception):
    """A raw message was sent: the server ends the connection."""


class ScriptedDot:
    """A DNS-over-TLS server on 127.0.0.1 and ::1. Each connection reads
    queries as they come; `behaviour` decides what it answers:

    - "answer": each query at once;
    - "reverse": waits for two queries, then answers the second first;
    - "close-after-first": the first connection waits for two queries,
      answers the first and closes; later ones answer each query;
    - "silent": reads and never answers.

    `script(query)` makes the answer, framed with its length; a `Raw` one is
    sent as it is and ends the connection: the server ends its side (FIN,
    no close_notify) and drops what the client still sends, so that a query
    on its way cannot turn the end into a reset. `connections` holds, per
    connection, the queries that came on it; `versions` the TLS version
    agreed on each. `tls` bounds the versions the server speaks, (lowest,
    highest)."""

    def __init__(self, cert, key, behaviour="answer", script=good, tls=None):
        self.behaviour = behaviour
        self.script = script
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        if tls:
            self.context.minimum_version, self.context.maximum_version = tls
            # Versions before TLS 1.2 need the ciphers that the system's
            # default security level leaves out.
            self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
        self.listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        self.listener.bind(("::", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.versions = []
        self.handshakes = 0
        self._stopping = False
        self._threads = [threading.Thread(target=self._serve, daemon=True)]
        self._threads[0].start()

    def _serve(self):
        while not self._stopping:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            worker = threading.Thread(target=self._speak, args=(conn, len(self.connections)), daemon=True)
            self.connections.append([])
            self._threads.append(worker)
            worker.start()

    def _speak(self, conn, number):
        queries = self.connections[number]
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                self.handshakes += 1
                self.versions.append(tls.version())
                tls.settimeout(0.1)
                buffered = b""
                while not self._stopping:
                    try:
                        chunk = tls.recv(4096)
                    except socket.timeout:
                        continue
                    if not chunk:
                        return
                    buffered += chunk
                    fresh = []
                    while len(buffered) >= 2 and len(buffered) >= 2 + struct.unpack("!H", buffered[:2])[0]:
                        length = struct.unpack("!H", buffered[:2])[0]
                        fresh.append(Query(buffered[2:2 + length]))
                        buffered = buffered[2 + length:]
                    queries.extend(fresh)
                    try:
                        if self._respond(tls, number, queries, fresh) == "close":
                            return
                    except Ended:
                        tls.shutdown(socket.SHUT_WR)
                        while not self._stopping and self._drop_one(tls):
                            pass
                        return
        except (OSError, ssl.SSLError):
            return

    @staticmethod
    def _drop_one(sock):
        """Reads and drops what has come (TLS no longer); False at the client's end."""
        try:
            return sock.recv(4096) != b""
        except socket.timeout:
            return True

    def _respond(self, tls, number, queries, fresh):
        def send(query):
            message = self.script(query)
            if isinstance(message, servers.Raw):
                tls.sendall(message)
                raise Ended()
            tls.sendall(struct.pack("!H", len(message)) + message)

        if self.behaviour == "silent":
            return None
        if self.behaviour == "reverse":
            if len(queries) == 2:
                for query in reversed(queries):
                    send(query)
            return None
        if self.behaviour == "close-after-first" and number == 0:
            if len(queries) < 2:
                return None
            send(queries[0])
            time.sleep(0.05)
            return "close"
        for query in fresh:
            send(query)
        return None

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def stop(self):
        self._stopping = True
        try:
            self.listener.close()
        except OSError:
            pass
        for t in self._threads:
            t.join(timeout=5)


@pytest.fixture(scope="session")
def certificates(namespace):
    """The scripted server's certificates by what they hold."""
    return {
        "name": namespace.issue("dot-name", ["dns.sample.test"]),
        "name-and-ip": namespace.issue("dot-name-and-ip", ["dns.sample.test", "127.0.0.1"]),
        "name-and-ipv6": namespace.issue("dot-name-and-ipv6", ["dns.sample.test", "::1"]),
        "other-name": namespace.issue("dot-other-name", ["other.sample.test"]),
        "expired": namespace.issue("dot-expired", ["dns.sample.test"], days=-1),
    }


@pytest.fixture
def dot(certificates):
    """Starts scripted DoT servers for one test: `dot(cert=..., behaviour=...)`."""
    started = []

    def start(cert="name", behaviour="answer", script=good, tls=None):
        server = ScriptedDot(*certificates[cert], behaviour=behaviour, script=script, tls=tls)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture(scope="session")
def named_tls(namespace):
    """bind9 serving cdn.test over plain DNS and over TLS, with a certificate
    for dns.sample.test."""
    server = servers.Named(namespace, tls=namespace.issue("named-dot", ["dns.sample.test"])).start()
    yield server
    server.stop()


def server_text(host, port):
    """tls://HOST:PORT, an IPv6 address in brackets."""
    return f"tls://[{host}]:{port}" if ":" in host else f"tls://{host}:{port}"


def speaks(server, version):
    """Whether a client held to `version` and older gets a handshake from the server."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.minimum_version = ssl.TLSVersion.TLSv1
    context.maximum_version = version
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    try:
        with socket.create_connection(("127.0.0.1", server.port), timeout=5) as conn:
            with context.wrap_socket(conn):
                return True
    except (OSError, ssl.SSLError):
        return False


def without_dns_line(outcome):
    lines = outcome.lines
    assert lines[1].startswith("DNS:\t")
    return lines[:1] + lines[2:]


def failed_with(outcome, text):
    assert outcome.code == 1, outcome.err
    assert outcome.lines[-2:] == [f"Critical error: {text}", ""], outcome.err
    assert sum(line.startswith("Critical error:") for line in outcome.lines) == 1
    return outcome.lines[:-2]


def report_head(outcome):
    """The DNS half: up to the separator after the HTTPS record's lines."""
    lines = outcome.lines
    return lines[:lines.index("", 4) + 1]


@pytest.mark.parametrize("server, host", [("unbound", "shop.sample.test"), ("bind9", "www.cdn.test")])
def test_a_real_resolver_gives_the_report_it_gives_over_plain_dns(request, server, host):
    if server == "unbound":
        request.getfixturevalue("unbound")
        plain, tls, shown = "127.0.0.1:53", "tls://dns.sample.test", "tls://dns.sample.test:853"
    else:
        bind = request.getfixturevalue("named_tls")
        plain = bind.address
        tls = shown = f"tls://dns.sample.test:{bind.tls_port}"
    over_tls = rig.run(f"+{tls}", host)
    over_plain = rig.run(f"+{plain}", host)
    assert over_tls.lines[1] == f"DNS:\t{shown}"
    assert over_tls.lines[4].startswith("IP:\t")
    assert report_head(over_tls)[2:] == report_head(over_plain)[2:]
    assert "ERROR" not in over_tls.err


# Port 853 is the one of DNS over TLS: a server written with it alone is
# asked over TLS, as with tls:// (unbound speaks nothing else there).
def test_a_server_written_with_port_853_is_asked_over_tls(unbound):
    by_port = rig.run("+dns.sample.test:853", "shop.sample.test")
    over_plain = rig.run("+127.0.0.1:53", "shop.sample.test")
    assert by_port.lines[1] == "DNS:\ttls://dns.sample.test:853"
    assert report_head(by_port)[2:] == report_head(over_plain)[2:]
    # An address is checked against the certificate, which names
    # dns.sample.test alone.
    by_address = rig.run("+127.0.0.1:853", "shop.sample.test")
    head = failed_with(by_address, "can't finish DNS lookup: can't resolve 'shop.sample.test': dialing "
                       "tls://127.0.0.1:853: SSL: no alternative certificate subject name matches target host "
                       "name '127.0.0.1'")
    assert head[1] == "DNS:\ttls://127.0.0.1:853"


def test_queries_leave_together_and_answers_in_reverse_order_are_told_apart_by_id(dot):
    server = dot(behaviour="reverse")
    outcome = rig.run(f"+tls://dns.sample.test:{server.port}", "shop.sample.test")
    assert outcome.lines[4] == f"IP:\t{SHOP_IP}"
    in_order = dot()
    expected = rig.run(f"+tls://dns.sample.test:{in_order.port}", "shop.sample.test")
    assert report_head(outcome)[2:] == report_head(expected)[2:]
    # One connection carried both queries: the server answered only once it
    # had both.
    assert [sorted(q.qtype for q in queries) for queries in server.connections] == [[TYPE_A, TYPE_HTTPS]]


def test_a_server_that_closes_after_the_first_answer_gets_the_other_query_again(dot):
    server = dot(behaviour="close-after-first")
    outcome = rig.run(f"+tls://dns.sample.test:{server.port}", "shop.sample.test")
    assert outcome.lines[4] == f"IP:\t{SHOP_IP}"
    assert "ERROR" not in outcome.err
    first, second = server.connections
    assert sorted(q.qtype for q in first) == [TYPE_A, TYPE_HTTPS]
    # The query that went unanswered, and only that one, on a new connection.
    assert len(second) == 1 and second[0].qtype in (TYPE_A, TYPE_HTTPS)


def test_a_silent_server_ends_the_exchange_at_its_limit_with_the_diagnostic_line(dot):
    server = dot(behaviour="silent")
    address = f"tls://dns.sample.test:{server.port}"
    outcome = rig.run(f"+{address}", "shop.sample.test")
    cause = f"exchanging with {address}: read tcp {server.address}: i/o timeout"
    head = failed_with(outcome, f"can't finish DNS lookup: can't resolve 'shop.sample.test': {cause}")
    assert head == ["", f"DNS:\t{address}", "", "URL:\tshop.sample.test",
                    f"ERROR response received addr={address} proto=tls status=\"{cause}\""]
    assert outcome.seconds < DNS_LIMIT + SLACK
    # No second connection: a time-out is not a closed connection.
    assert len(server.connections) == 1


@pytest.mark.parametrize("script, cause, most_connections", [
    # An answer that matches no query ends the exchange; no query is asked
    # again, as the server did answer.
    (lambda q: answer(q, [servers.a(q.name, SHOP_IP)], msg_id=q.id ^ 0x5A5A), "dns: id mismatch", 1),
    # A message cut short by the connection's end: each query asked once more
    # on a new connection (one for both, or one each), which ends the same way.
    (lambda q: servers.Raw(struct.pack("!H", 100) + b"\0" * 10), "read tcp {peer}: unexpected end of stream", 3),
], ids=["another-id", "cut-message"])
def test_a_bad_answer_fails_the_exchange(dot, script, cause, most_connections):
    server = dot(script=script)
    address = f"tls://dns.sample.test:{server.port}"
    outcome = rig.run(f"+{address}", "shop.sample.test")
    failed_with(outcome, LOOKUP_FAILED[len("Critical error: "):] +
                f"exchanging with {address}: {cause.format(peer=server.address)}")
    # No query is asked more than twice (the server may close before it
    # reads one, so fewer is possible).
    asked = [query.qtype for queries in server.connections for query in queries]
    assert asked.count(TYPE_A) <= 2 and asked.count(TYPE_HTTPS) <= 2
    assert 1 <= len(server.connections) <= most_connections


@pytest.mark.parametrize("cert, host, ends", [
    ("other-name", "dns.sample.test",
     "SSL: no alternative certificate subject name matches target host name 'dns.sample.test'"),
    ("expired", "dns.sample.test", "SSL certificate problem: certificate has expired"),
    # An address is checked against the certificate's IP addresses, never
    # its names.
    ("name", "127.0.0.1", "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"),
    ("name-and-ip", "::1", "SSL: no alternative certificate subject name matches target host name '::1'"),
], ids=["another-name", "expired", "address-not-in-certificate", "ipv6-address-not-in-certificate"])
def test_a_refused_certificate_fails_the_lookup_with_its_reason(dot, cert, host, ends):
    server = dot(cert=cert)
    address = server_text(host, server.port)
    outcome = rig.run(f"+{address}", "shop.sample.test")
    failed_with(outcome, f"can't finish DNS lookup: can't resolve 'shop.sample.test': "
                         f"dialing {address}: {ends}")
    # No query leaves on a connection whose certificate was refused.
    assert all(queries == [] for queries in server.connections)


@pytest.mark.parametrize("cert, host", [("name-and-ip", "127.0.0.1"), ("name-and-ipv6", "::1")],
                         ids=["ipv4", "ipv6"])
def test_an_address_named_in_the_certificate_is_verified(dot, cert, host):
    server = dot(cert=cert)
    address = server_text(host, server.port)
    outcome = rig.run(f"+{address}", "shop.sample.test")
    assert outcome.lines[1] == f"DNS:\t{address}"
    assert outcome.lines[4] == f"IP:\t{SHOP_IP}"


TLS = ssl.TLSVersion
# The words of a server that speaks nothing newer than TLS 1.1: its alert, as
# OpenSSL names it. Wine's schannel (over GnuTLS) ends such a handshake
# with its internal error (SEC_E_INTERNAL_ERROR), whose words these are
# there.
OLD_TLS_REFUSAL = "tls: the TLS handshake failed" if rig.WINE else "tls: tlsv1 alert protocol version"


@pytest.mark.parametrize("versions, agreed", [
    # TLS 1.3 is offered (on Linux; on Windows where Schannel has it).
    ((TLS.TLSv1_3, TLS.TLSv1_3), "TLSv1.3"),
    ((TLS.TLSv1_2, TLS.TLSv1_2), "TLSv1.2"),
    # Threat: a downgrade to a version that RFC 8996 retired; refused
    # before any query leaves.
    ((TLS.TLSv1, TLS.TLSv1_1), None),
], ids=["tls1.3-only", "tls1.2-only", "tls1.1-at-most"])
@pytest.mark.filterwarnings("ignore:ssl.TLSVersion.TLSv1:DeprecationWarning")
def test_tls_1_2_or_later_is_spoken(dot, versions, agreed):
    if rig.WINE and versions[0] == TLS.TLSv1_3:
        pytest.skip("Wine's Schannel offers no TLS 1.3, and the program offers TLS 1.2 alone there")
    server = dot(tls=versions)
    if agreed is None and not speaks(server, versions[1]):
        pytest.skip("the system's OpenSSL does not speak TLS 1.1 here, even at security level 0")
    address = server_text("dns.sample.test", server.port)
    outcome = rig.run(f"+{address}", "shop.sample.test")
    if agreed:
        assert outcome.lines[4] == f"IP:\t{SHOP_IP}"
        assert server.versions == [agreed]
        return
    failed_with(outcome, f"can't finish DNS lookup: can't resolve 'shop.sample.test': dialing {address}: "
                         f"{OLD_TLS_REFUSAL}")
    assert all(queries == [] for queries in server.connections)


def test_a_trust_store_without_hashed_links_is_read_from_its_bundle(dot, bundle_only):
    server = dot()
    outcome = rig.run(f"+tls://dns.sample.test:{server.port}", "shop.sample.test")
    assert outcome.lines[4] == f"IP:\t{SHOP_IP}"
    assert "ERROR" not in outcome.err


def test_a_port_that_refuses_fails_at_once():
    port = rig.free_port()
    address = f"tls://127.0.0.1:{port}"
    outcome = rig.run(f"+{address}", "shop.sample.test")
    failed_with(outcome, f"can't finish DNS lookup: can't resolve 'shop.sample.test': "
                         f"dialing {address}: dial tcp 127.0.0.1:{port}: connection refused")
    assert outcome.seconds < DNS_LIMIT
