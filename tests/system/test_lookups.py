"""Name lookups through the system's resolver (resolv.conf) on a network that
loses packets or a resolver that never answers.

A lookup whose query was lost is hedged: the same lookup is made again after
a short wait, long before the stub resolver's own next try (5 s here: the
rig's resolv.conf leaves glibc's timeout:5 attempts:2), and the first answer
is taken. And no lookup outlives the time limit of the work that it serves,
whoever makes it: the run ends with that work's time-out text when the
system's resolver is silent."""

import re
import threading
import time

import pytest

import dohserver
import rig
import servers
from dohserver import reply
from rdapservers import ARIN, nginx, rdap_servers  # noqa: F401 (fixtures)
from servers import TYPE_A, TYPE_HTTPS, answer

SHOP_IP = "198.51.100.7"
TO_REGISTRY = "return 302 https://rdap.sample.test/rdap/ip/$ip;"
BOOTSTRAP_URL = f"https://rdap.arin.net/bootstrap/ip/{SHOP_IP}"
# The system's resolver of these tests: its own address, port 53 as
# resolv.conf has it.
SYSTEM = "127.0.0.5"
# The time limits of a run: one DNS exchange, the RDAP request.
DNS_LIMIT = 2
RDAP_LIMIT = 4
# Generous: a run ends within its limits and this much more, which covers
# the start of the program (of Wine too) on a busy machine.
SLACK = 1.0


def good(query):
    """The address for the A query; an HTTPS record with h2 for the HTTPS query."""
    if query.qtype == TYPE_A:
        return [answer(query, [servers.a(query.name, SHOP_IP)])]
    return [answer(query, [servers.https(query.name, 1, alpn=["h2"])])]


@pytest.fixture
def host_table(namespace):
    """The host table without some of the rig's names (they go to the
    system's resolver then); the table as it was is put back after the test."""
    saved = namespace.hosts.read_text()

    def without(*names):
        kept = [line for line in saved.splitlines() if line.split()[-1] not in names]
        namespace.hosts.write_text("".join(line + "\n" for line in kept))

    yield without
    namespace.hosts.write_text(saved)


@pytest.fixture
def system_resolver(scripted, resolv):
    """Starts the system's resolver with a script and names it in resolv.conf."""
    def start(script):
        server = scripted(script, host=SYSTEM, port=53)
        resolv.write_resolv([SYSTEM])
        return server
    return start


@pytest.fixture
def startup():
    """How long the program takes to start and end (the help text), which
    the bounds below allow for beside their limits."""
    return rig.run("--help").seconds


def silent(query, transport):
    return []


def asked(server, name):
    return [query for _, query in server.queries if query.name == name + "."]


# --- A lost query is hedged ------------------------------------------------------

def dropping_first(answers):
    """A script that ignores the first query it gets and answers the others
    with `answers(query)`."""
    lock = threading.Lock()
    seen = []

    def script(query, transport):
        with lock:
            seen.append(query)
            first = len(seen) == 1
        return [] if first else [answers(query)]
    return script


def address_of(address):
    return lambda query: answer(query, [servers.a(query.name, address)] if query.qtype == TYPE_A else [])


@pytest.mark.parametrize("lookup", ["rdap-server", "doh-server"])
def test_a_lost_query_of_a_lookup_is_asked_again_at_once(scripted, doh, system_resolver, host_table, nginx,
                                                         startup, lookup):
    # The system's resolver ignores the first query it gets: the stub resolver
    # would ask again after 5 s, longer than the DoH server's 2 s limit and
    # the RDAP request's 4 s.
    if rig.WINE and lookup == "doh-server":
        pytest.skip("WinHTTP takes no address and looks the DoH server's name up itself: on Windows the DNS "
                    "Client asks again after 1 s, under Wine the host's resolver after 5 s")
    nginx(TO_REGISTRY)
    if lookup == "rdap-server":
        name, address = "rdap.arin.net", ARIN
        shown = scripted(lambda query, transport: good(query)).address
    else:
        name, address = "dns.sample.test", "127.0.0.1"
        shown = doh(doh_answer).url()
    host_table(name)
    system = system_resolver(dropping_first(address_of(address)))
    outcome = rig.run(f"+{shown}", "shop.sample.test")
    assert outcome.code == 0, outcome.err
    assert outcome.lines[:5] == ["", f"DNS:\t{shown}", "", "URL:\tshop.sample.test", f"IP:\t{SHOP_IP}"]
    assert "Whois record source: rdap.sample.test" in outcome.lines
    # Well before the stub resolver's own next try.
    assert outcome.seconds < 3 + startup, outcome.seconds
    # The lookup was made again: its address query came twice at least.
    assert len([q for q in asked(system, name) if q.qtype == TYPE_A]) >= 2


def test_a_lookup_that_is_answered_is_made_once(scripted, system_resolver, host_table, nginx):
    # On a network that loses nothing the answer comes before the hedge's
    # wait: one query of each family, no more.
    nginx(TO_REGISTRY)
    host_table("rdap.arin.net")
    system = system_resolver(lambda query, transport: [address_of(ARIN)(query)])
    resolver = scripted(lambda query, transport: good(query))
    outcome = rig.run(f"+{resolver.address}", "shop.sample.test")
    assert outcome.code == 0, outcome.err
    types = sorted(q.qtype for q in asked(system, "rdap.arin.net"))
    if rig.WINE:
        # Wine's WinHTTP takes no address and looks the name up again as it
        # connects; Windows keeps answers in its DNS Client service.
        assert types.count(TYPE_A) >= 1
    else:
        assert types == [TYPE_A, servers.TYPE_AAAA]


# --- A silent system resolver: every run ends within its limits ------------------------

@pytest.fixture(scope="module")
def certificate(namespace):
    return namespace.issue("doh-lookups", ["dns.sample.test"])


@pytest.fixture
def doh(certificate):
    """Starts scripted DoH servers for one test, as dns.sample.test."""
    started = []

    def start(script):
        server = dohserver.ScriptedDoh(script, *certificate)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


def doh_answer(request):
    query = request.query()
    # DNS over HTTPS sends ID 0 (RFC 8484 section 4.1).
    return reply(200, b"\0\0" + good(query)[0][2:])


# A lookup that the DNS exchange's limit ended: libcurl's words, or WinHTTP's
# with the step that it was in.
RESOLVING_TIMED_OUT = (r"The operation timed out after \d+ ms while resolving the host name" if rig.WINE
                       else r"Timeout was reached: Resolving timed out after \d+ milliseconds")
RDAP_TIMED_OUT = ("Critical error: can't finish whois request: can't get proper response from whois: "
                  f'Get "{BOOTSTRAP_URL}": the time limit of {RDAP_LIMIT}s passed before the answer\'s header')


@pytest.mark.parametrize("whose, dns_seconds", [
    ("rdap-server", 0),
    ("rdap-server", 1.5),
    ("proxy", 1.5),
], ids=["rdap-server-name", "rdap-server-name-after-slow-dns", "proxy-name-after-slow-dns"])
def test_a_silent_resolver_ends_the_rdap_request_at_its_limit(scripted, system_resolver, host_table, startup,
                                                              whose, dns_seconds):
    # The RDAP server's name (or the proxy's) is the system's resolver's to
    # answer, and it never does; the DNS stages take their time first, while
    # the name is looked up early.
    host_table("rdap.arin.net")
    system_resolver(silent)

    def slow(query, transport):
        time.sleep(dns_seconds)
        return good(query)
    resolver = scripted(slow)
    env = {"https_proxy": "http://proxy.sample.test:3128"} if whose == "proxy" else None
    outcome = rig.run(f"+{resolver.address}", "shop.sample.test", env=env)
    assert outcome.code == 1, outcome.err
    assert outcome.lines[4:] == [f"IP:\t{SHOP_IP}", "HTTPv:\t[h2]", "ECH:\tNO", "", RDAP_TIMED_OUT, ""]
    assert outcome.seconds < dns_seconds + RDAP_LIMIT + SLACK + startup, outcome.seconds


def test_a_silent_resolver_ends_a_doh_redirect_at_the_exchange_limit(doh, system_resolver, startup):
    # The DoH server sends its queries on to another host, whose name only
    # the silent system's resolver could give.
    system_resolver(silent)
    port = []
    server = doh(lambda request: reply(302, headers=[
        ("Location", f"https://elsewhere.sample.test:{port[0]}/dns-query?dns={request.params['dns'][0]}")]))
    port.append(server.port)
    url = server.url()
    outcome = rig.run(f"+{url}", "shop.sample.test")
    assert outcome.code == 1, outcome.err
    prefix = "Critical error: can't finish DNS lookup: can't resolve 'shop.sample.test': "
    critical = outcome.lines[-2]
    assert re.fullmatch(re.escape(prefix + f"requesting {url}: ") + RESOLVING_TIMED_OUT, critical), critical
    # The time-out's diagnostic line, right above it.
    status = critical[len(prefix):]
    assert outcome.lines[-3] == f'ERROR response received addr={url} proto=tcp status="{status}"'
    assert outcome.seconds < DNS_LIMIT + SLACK + startup, outcome.seconds
