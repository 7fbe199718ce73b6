"""A run's exchanges overlap: the address query and the HTTPS query leave
together, and the RDAP server is looked up and connected to while they run.
What the user reads does not change with that: whichever exchange ends
first, the lines come in the report's order, a failing stage ends the run
with nothing of a later stage, and the exit status is the same."""

import pathlib
import threading
import time

import pytest

import h2server
import rig
import servers
from rdapservers import ARIN, nginx, rdap_servers  # noqa: F401 (fixtures)
from servers import TYPE_A, TYPE_HTTPS, answer

SHOP_IP = "198.51.100.7"
TO_REGISTRY = "return 302 https://rdap.sample.test/rdap/ip/$ip;"
TO_ITSELF = "return 302 https://rdap.arin.net/rdap/ip/$ip;"
LOOKUP = "Critical error: can't finish DNS lookup: can't resolve 'shop.sample.test': "
HTTPS_LOOKUP = "Critical error: can't finish DNS lookup with HTTPS RRTYPE: can't resolve 'shop.sample.test': "
# Longer than any time limit of a run: a script that waits this long for
# something that never comes shows up as a time-out.
PATIENCE = 8


def good(query):
    """The address for the A query; an HTTPS record with h2 and ECH for the HTTPS query."""
    if query.qtype == TYPE_A:
        return [answer(query, [servers.a(query.name, SHOP_IP)])]
    return [answer(query, [servers.https(query.name, 1, alpn=["h2"], ech=b"\x01\x02")])]


def head(server):
    return ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test"]


# The ech parameter's two octets are no ECHConfigList.
DNS_LINES = [f"IP:\t{SHOP_IP}", "HTTPv:\t[h2]", "ECH:\tYES",
             "ECH config:\tmalformed: list length 258 runs past the value", ""]


def ended_with(outcome, lines, critical):
    """A run whose lines were exactly these, then the one critical-error line; status 1."""
    assert outcome.code == 1, outcome.err
    assert outcome.lines == [*lines, critical, ""], outcome.err


def arrival(qtype):
    """An event set when a query of that type has come, and a script that sets it."""
    came = threading.Event()

    def note(query):
        if query.qtype == qtype:
            came.set()
    return came, note


# --- Both queries leave together ---------------------------------------------------

def test_the_address_query_does_not_wait_for_the_https_query(scripted, nginx):
    # The address is answered only once the HTTPS query has come: run one
    # after the other, the address lookup would time out.
    https_came, note = arrival(TYPE_HTTPS)

    def script(query, transport):
        note(query)
        if query.qtype == TYPE_A:
            https_came.wait(PATIENCE)
        return good(query)
    server = scripted(script)
    nginx(TO_REGISTRY)
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert outcome.code == 0, outcome.err
    assert outcome.lines[:9] == head(server) + DNS_LINES
    assert outcome.lines[9] == "Whois record source: rdap.sample.test"
    assert server.transports(TYPE_A) == ["udp"] and server.transports(TYPE_HTTPS) == ["udp"]


def test_an_https_answer_that_comes_first_waits_for_the_address_line(scripted):
    # The HTTPS answer is in long before the address; its lines still follow
    # the address line, and the address lookup's failure hides them.
    https_came, note = arrival(TYPE_HTTPS)

    def script(query, transport):
        note(query)
        if query.qtype == TYPE_A:
            https_came.wait(PATIENCE)
            time.sleep(0.3)
            return [answer(query)[:5]]
        return good(query)
    server = scripted(script)
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    ended_with(outcome, head(server), LOOKUP + f"exchanging with {server.address} over udp: dns: short read")


@pytest.mark.parametrize("address, text", [
    (lambda query: [answer(query)], "Critical error: no IP found: no A record for shop.sample.test"),
    (lambda query: [answer(query, rcode=2)], "Critical error: no IP found: {server} answered SERVFAIL"),
], ids=["no-address", "servfail"])
def test_an_address_answer_without_an_address_hides_a_good_https_answer(scripted, address, text):
    server = scripted(lambda query, transport: address(query) if query.qtype == TYPE_A else good(query))
    ended_with(rig.run(f"+{server.address}", "shop.sample.test"), head(server), text.format(server=server.address))


def test_an_address_query_that_times_out_writes_its_own_diagnostic_line_alone(scripted):
    server = scripted(lambda query, transport: [] if query.qtype == TYPE_A else good(query))
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    cause = f"exchanging with {server.address} over udp: read udp {server.address}: i/o timeout"
    ended_with(outcome, head(server) + [f'ERROR response received addr={server.address} proto=udp status="{cause}"'],
               LOOKUP + cause)


def test_an_https_query_that_times_out_after_the_address_line(scripted, nginx):
    server = scripted(lambda query, transport: good(query) if query.qtype == TYPE_A else [])
    servers_seen = nginx(TO_REGISTRY)
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    cause = f"exchanging with {server.address} over udp: read udp {server.address}: i/o timeout"
    ended_with(outcome, head(server) + [f"IP:\t{SHOP_IP}",
                                        f'ERROR response received addr={server.address} proto=udp status="{cause}"'],
               HTTPS_LOOKUP + cause)
    # The RDAP request never left, though its connection was made ready.
    assert servers_seen.requests() == []


def test_an_rdap_failure_after_both_lines(scripted, nginx):
    server = scripted(lambda query, transport: good(query))
    servers_seen = nginx("return 500;")
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert outcome.code == 1, outcome.err
    assert outcome.lines[:9] == head(server) + DNS_LINES
    assert outcome.lines[9].startswith("Critical error: can't finish whois request: ")
    assert outcome.lines[10:] == [""]
    assert [r.status for r in servers_seen.requests()] == [500]


def test_an_rdap_server_that_refuses_connections(scripted, rdap_servers):
    # Nothing listens on the bootstrap service's address: the connection
    # made ready early is refused, and so is the request's own.
    server = scripted(lambda query, transport: good(query))
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert outcome.code == 1, outcome.err
    assert outcome.lines[:9] == head(server) + DNS_LINES
    prefix = f'Critical error: can\'t finish whois request: can\'t get proper response from whois: Get ' \
             f'"https://rdap.arin.net/bootstrap/ip/{SHOP_IP}": '
    assert outcome.lines[9].startswith(prefix), outcome.err
    assert outcome.lines[10:] == [""]


# --- The RDAP server is connected to early -----------------------------------------

def established_to(address, port):
    """The local ports of this namespace's established TCP connections to the address and port."""
    wanted = "".join(f"{int(part):02X}" for part in reversed(address.split("."))) + f":{port:04X}"
    ports = []
    for line in pathlib.Path("/proc/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        if fields[2] == wanted and fields[3] == "01":
            ports.append(int(fields[1].split(":")[1], 16))
    return ports


@pytest.mark.parametrize("bootstrap, hosts", [
    (TO_REGISTRY, ["rdap.arin.net", "rdap.sample.test"]),
    (TO_ITSELF, ["rdap.arin.net", "rdap.arin.net"]),
], ids=["redirect-to-the-registry", "redirect-to-itself"])
def test_the_rdap_request_rides_the_connection_opened_during_the_lookups(scripted, nginx, bootstrap, hosts):
    if rig.WINE:
        pytest.skip("WinHTTP takes no socket: there the RDAP server is only looked up early")
    opened = []

    def script(query, transport):
        # The address is answered once the program has connected to the
        # bootstrap service.
        deadline = time.monotonic() + PATIENCE
        while query.qtype == TYPE_A and not opened and time.monotonic() < deadline:
            opened.extend(established_to(ARIN, 443))
            time.sleep(0.01)
        return good(query)
    server = scripted(script)
    servers_seen = nginx(bootstrap)
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert outcome.code == 0, outcome.err
    requests = servers_seen.requests()
    assert [r.host for r in requests] == hosts
    # The bootstrap request came on that connection; a redirect to the same
    # server came on it too.
    assert len(opened) == 1 and requests[0].port == opened[0]
    if hosts[1] == hosts[0]:
        assert (requests[1].connection, requests[1].port) == (requests[0].connection, requests[0].port)


@pytest.fixture
def unknown_bootstrap(resolv):
    """A host table without the bootstrap service's name, put back after the test."""
    saved = resolv.hosts.read_text()
    resolv.hosts.write_text("".join(line + "\n" for line in saved.splitlines() if not line.endswith(" rdap.arin.net")))
    yield resolv
    resolv.hosts.write_text(saved)


def test_the_rdap_server_is_looked_up_while_the_lookups_run(scripted, nginx, unknown_bootstrap):
    # The system's resolver (resolv.conf) is a scripted server that alone
    # knows the bootstrap service's name; the address is answered once that
    # name has been asked for.
    nginx(TO_REGISTRY)
    asked = threading.Event()

    def script(query, transport):
        if query.name == "rdap.arin.net.":
            asked.set()
            return [answer(query, [servers.a(query.name, ARIN)] if query.qtype == TYPE_A else [])]
        if query.qtype == TYPE_A:
            asked.wait(PATIENCE)
        return good(query)
    system = scripted(script, host="127.0.0.5", port=53)
    unknown_bootstrap.write_resolv(["127.0.0.5"])
    outcome = rig.run(f"+{system.address}", "shop.sample.test")
    assert outcome.code == 0, outcome.err
    assert outcome.lines[:9] == head(system) + DNS_LINES
    assert outcome.lines[9] == "Whois record source: rdap.sample.test"
    bootstrap = [q.qtype for _, q in system.queries if q.name == "rdap.arin.net."]
    if rig.WINE:
        # Wine's getaddrinfo asks the host's resolver, which keeps nothing,
        # and its WinHTTP, which takes no address, asks again as it connects.
        # Windows keeps answers in its DNS Client service.
        assert bootstrap.count(TYPE_A) >= 2
    else:
        # Looked up once, early, for the redirect to the registry as well.
        assert sorted(bootstrap) == [TYPE_A, servers.TYPE_AAAA]


# --- DNS over HTTPS: one connection, two streams ---------------------------------

@pytest.fixture(scope="module")
def certificate(namespace):
    return namespace.issue("doh-h2", ["dns.sample.test"])


@pytest.fixture
def h2doh(certificate):
    started = []

    def start(script, **options):
        server = h2server.H2Doh(script, *certificate, **options)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


def doh_good(request):
    query = request.query()
    records = good(query)[0]
    # DNS over HTTPS sends ID 0 (RFC 8484 section 4.1).
    return b"\0\0" + records[2:]


def doh_head(server):
    return ["", f"DNS:\t{server.url()}", "", "URL:\tshop.sample.test"]


def test_both_doh_queries_are_streams_of_one_connection(h2doh, nginx):
    if rig.WINE:
        pytest.skip(rig.WINE_HTTP1_ONLY)
    # The server answers neither before both have come on one connection.
    server = h2doh(doh_good, gather=2)
    nginx(TO_REGISTRY)
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    assert outcome.code == 0, outcome.err
    assert outcome.lines[:9] == doh_head(server) + DNS_LINES
    assert server.connections == 1
    assert sorted(r.query().qtype for r in server.requests) == [TYPE_A, TYPE_HTTPS]
    assert {r.connection for r in server.requests} == {1}


@pytest.mark.parametrize("goodbye", [False, True], ids=["cut", "goaway"])
def test_a_doh_server_that_closes_the_connection_after_the_first_answer(h2doh, nginx, goodbye):
    if rig.WINE:
        pytest.skip(rig.WINE_HTTP1_ONLY)
    # Both queries come as streams of one connection; the server answers one
    # and ends the connection, the other query unanswered. That query goes
    # again on a connection of its own, as it would have had it been alone.
    server = h2doh(doh_good, gather=2, answers_per_connection=1, goodbye=goodbye)
    nginx(TO_REGISTRY)
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    assert outcome.code == 0, outcome.err
    assert outcome.lines[:9] == doh_head(server) + DNS_LINES
    assert server.connections == 2
    on_first = [r for r in server.requests if r.connection == 1]
    on_second = [r for r in server.requests if r.connection == 2]
    assert sorted(r.query().qtype for r in on_first) == [TYPE_A, TYPE_HTTPS]
    # The one left unanswered, and it alone, went again.
    unanswered = max(on_first, key=lambda r: r.stream)
    assert [r.query().qtype for r in on_second] == [unanswered.query().qtype]
