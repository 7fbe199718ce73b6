"""A TCP connection whose first SYN is lost, as on a lossy network: to the DNS-
over-TLS server, to the DNS-over-HTTPS server, to the RDAP bootstrap service
(the connection opened while the lookups run), to the registry it redirects
to, and to a proxy. The run ends well, and the lost SYN costs a short wait,
not the system's 1 s timer before it sends a SYN again. On a network that
loses nothing, no connection is opened that carries no request."""

import pathlib
import socket
import threading
import time

import pytest

import dohserver
import rig
import servers
from rdapservers import ARIN, SAMPLE, ConnectProxy
from rdapservers import nginx, rdap_servers  # noqa: F401 (fixtures)
from servers import unbound  # noqa: F401 (the session's real resolver)

TO_REGISTRY = "return 302 https://rdap.sample.test/rdap/ip/$ip;"
SHOP_IP = "198.51.100.7"
# The system sends a lost SYN again after its initial retransmission timeout
# (1 s, RFC 6298 section 2.1); a repair must come well before it.
SYN_TIMER = 1.0
WELL_BEFORE = 0.75
WINE_SKIP = ("WinHTTP opens its connections itself, with the system's SYN timer; "
             "the second attempt is the libcurl transport's")


def tcp_counters(group):
    """The namespace's counters of one group of /proc/net/snmp or /proc/net/netstat, by name."""
    counters = {}
    for name in ("snmp", "netstat"):
        lines = [line.split() for line in pathlib.Path(f"/proc/net/{name}").read_text().splitlines()]
        for names, values in zip(lines[::2], lines[1::2]):
            if names[0] == group + ":":
                counters.update(zip(names[1:], map(int, values[1:])))
    return counters


def listen_overflows():
    return tcp_counters("TcpExt")["ListenOverflows"]


class FirstSynLost:
    """A relay on `host`:`port` to `target` whose listening queue is full when
    the first SYN comes: the kernel drops that SYN unanswered (ListenOverflows
    counts it). Once it is dropped the queue is emptied, and every later
    connection is answered and relayed to the target."""

    def __init__(self, target, host="127.0.0.1", port=0):
        self.target = target
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.filler = socket.create_connection(self.listener.getsockname())
        self.overflows = listen_overflows()
        self.dropped_at = None
        self.answered_at = None
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def dropped(self):
        return listen_overflows() - self.overflows

    def _run(self):
        while self.running and listen_overflows() == self.overflows:
            time.sleep(0.001)
        if not self.running:
            return
        self.dropped_at = time.monotonic()
        queued, _ = self.listener.accept()
        queued.close()
        self.filler.close()
        self.listener.listen(16)
        while self.running:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            if self.answered_at is None:
                self.answered_at = time.monotonic()
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        with client:
            try:
                upstream = socket.create_connection(self.target, timeout=5)
            except OSError:
                return
            with upstream:
                ConnectProxy._relay(client, upstream)

    def stop(self):
        self.running = False
        self.listener.close()
        self.filler.close()
        self.thread.join(timeout=5)


@pytest.fixture
def lossy():
    started = []

    def start(target, host="127.0.0.1", port=0):
        started.append(FirstSynLost(target, host, port))
        return started[-1]
    yield start
    for relay in started:
        relay.stop()


@pytest.fixture(scope="module")
def certificate(namespace):
    return namespace.issue("doh-lost-syn", ["dns.sample.test"])


@pytest.fixture
def doh(certificate):
    started = []

    def start():
        def answer(request):
            query = request.query()
            records = [servers.a("shop.sample.test.", SHOP_IP)] if query.qtype == servers.TYPE_A else []
            return dohserver.reply(200, servers.answer(query, records, msg_id=0))
        started.append(dohserver.ScriptedDoh(answer, *certificate))
        return started[-1]
    yield start
    for server in started:
        server.stop()


@pytest.fixture
def hosts(rdap_servers, namespace):  # noqa: F811
    """The host table for one test; the RDAP servers' one after it."""
    yield namespace
    namespace.write_hosts({**rig.HOSTS, "rdap.arin.net": ARIN})


def test_a_lost_syn_to_the_dot_server(unbound, nginx, lossy):  # noqa: F811
    # The DNS client's own connection on every system, Windows included:
    # unbound's DNS over TLS behind the relay.
    nginx(TO_REGISTRY)
    relay = lossy(("127.0.0.1", 853))
    resolver = f"tls://dns.sample.test:{relay.port}"
    outcome = rig.run(f"+{resolver}", "shop.sample.test")
    assert outcome.code == 0, outcome.err
    assert outcome.lines[:5] == ["", f"DNS:\t{resolver}", "", "URL:\tshop.sample.test", f"IP:\t{SHOP_IP}"]
    assert "Whois record source: rdap.sample.test" in outcome.lines, outcome.err
    check_repaired(relay)


def test_a_lost_syn_to_the_doh_server(unbound, nginx, doh, lossy):  # noqa: F811
    if rig.WINE:
        pytest.skip(WINE_SKIP)
    nginx(TO_REGISTRY)
    server = doh()
    relay = lossy(("127.0.0.1", server.port))
    url = f"https://dns.sample.test:{relay.port}/dns-query"
    outcome = rig.run(f"+{url}", "shop.sample.test")
    assert outcome.code == 0, outcome.err
    assert outcome.lines[:5] == ["", f"DNS:\t{url}", "", "URL:\tshop.sample.test", f"IP:\t{SHOP_IP}"]
    assert outcome.lines[8] == "Whois record source: rdap.sample.test"
    check_repaired(relay)


# The RDAP hosts by name, each behind a relay on an address of its own.
@pytest.mark.parametrize("name, address, target", [
    # The connection opened while the lookups run.
    ("rdap.arin.net", "127.0.0.6", ARIN),
    # The registry, which the transfer library's connection reaches.
    ("rdap.sample.test", "127.0.0.7", SAMPLE),
], ids=["bootstrap-opened-early", "registry"])
def test_a_lost_syn_to_an_rdap_server(unbound, nginx, lossy, hosts, name, address, target):  # noqa: F811
    if rig.WINE:
        pytest.skip(WINE_SKIP)
    nginx(TO_REGISTRY)
    hosts.write_hosts({**rig.HOSTS, "rdap.arin.net": ARIN, name: address})
    relay = lossy((target, 443), host=address, port=443)
    outcome = rig.run("shop.sample.test")
    assert outcome.code == 0, outcome.err
    assert "Whois record source: rdap.sample.test" in outcome.lines, outcome.err
    check_repaired(relay)


def test_a_lost_syn_to_the_proxy(unbound, nginx, lossy):  # noqa: F811
    if rig.WINE:
        pytest.skip(WINE_SKIP)
    nginx(TO_REGISTRY)
    proxy = ConnectProxy()
    try:
        relay = lossy(("127.0.0.1", proxy.port))
        outcome = rig.run("shop.sample.test", env={"HTTPS_PROXY": f"http://127.0.0.1:{relay.port}"})
    finally:
        proxy.stop()
    assert outcome.code == 0, outcome.err
    assert "Whois record source: rdap.sample.test" in outcome.lines, outcome.err
    assert proxy.targets == ["CONNECT rdap.arin.net:443", "CONNECT rdap.sample.test:443"]
    check_repaired(relay)


def check_repaired(relay):
    """A SYN was lost, and the next one came well before the system's timer."""
    assert relay.dropped() >= 1
    assert relay.dropped_at is not None and relay.answered_at is not None
    assert relay.answered_at - relay.dropped_at < WELL_BEFORE * SYN_TIMER


@pytest.mark.parametrize("resolver", ["doh", "dot"])
def test_no_connection_without_a_request_on_a_clean_network(unbound, nginx, doh, resolver):  # noqa: F811
    if rig.WINE and resolver == "doh":
        pytest.skip(WINE_SKIP)
    # Every SYN that the run sends (the namespace's TCP ActiveOpens) opens a
    # connection that carries a request: one per DNS-over-HTTPS query (the
    # server closes each), one for both DNS-over-TLS queries, one per RDAP
    # connection. A second attempt beside a connection that is made in time
    # would be one more.
    seen = nginx(TO_REGISTRY)
    if resolver == "doh":
        server = doh()
        argument = f"+https://dns.sample.test:{server.port}/dns-query"
    else:
        argument = "+tls://dns.sample.test"
    before = tcp_counters("Tcp")["ActiveOpens"]
    outcome = rig.run(argument, "shop.sample.test")
    opened = tcp_counters("Tcp")["ActiveOpens"] - before
    assert outcome.code == 0, outcome.err
    rdap_connections = {(r.host, r.connection) for r in seen.requests()}
    assert len(rdap_connections) == 2
    if resolver == "doh":
        assert len(server.requests) == 2
    dns_connections = len(server.requests) if resolver == "doh" else 1
    assert opened == dns_connections + len(rdap_connections)
