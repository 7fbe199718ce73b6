"""The DNS half of a run as a user sees it: against the namespace's real
resolver (unbound serving sample.test) and against scripted plain DNS servers
that misbehave on purpose. Successful runs are compared up to the separator
line; the RDAP half that follows is not looked at here."""

import collections
import pathlib
import socket
import struct
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

import rig
import servers
from servers import FLAG_QR, FLAG_RD, FLAG_TC, FLAG_Z, TYPE_A, TYPE_AAAA, TYPE_CAA, TYPE_HTTPS, answer, cname, https

SYSTEM = "DNS:\t127.0.0.1:53 (system)"


def dns_half(outcome):
    """The lines up to and including the separator that follows the URL line."""
    lines = outcome.lines
    separator = lines.index("", 4)
    return lines[:separator + 1]


def failed_with(outcome, text):
    """A run that ended in exactly one critical-error line with this text."""
    assert outcome.code == 1, outcome.err
    assert outcome.lines[-2:] == [f"Critical error: {text}", ""], outcome.err
    assert sum(line.startswith("Critical error:") for line in outcome.lines) == 1
    return outcome.lines[:-2]


# The configuration of the ECH list that the zones and the scripted servers
# publish (ECH below), as the report shows it.
ECH_LINES = ["ECH config:\tdns.sample.test (id 7, X25519, HKDF-SHA256/AES-128-GCM)"]


def report(dns, url, ip, alpn, ech):
    """The report's DNS half; `ech` is False for no ech parameter, True for
    the list of ECH_LINES, or the "ECH config:" lines of another list."""
    lines = ["", f"DNS:\t{dns}", "", f"URL:\t{url}", f"IP:\t{ip}"]
    lines.append("HTTPv:\tnot specified" if alpn is None else f"HTTPv:\t{alpn}")
    if ech is False:
        lines.append("ECH:\tNO")
    else:
        lines += ["ECH:\tYES"] + (ECH_LINES if ech is True else ech)
    return lines + [""]


# --- The real resolver --------------------------------------------------------

@pytest.mark.parametrize("args, url, ip, alpn, ech", [
    (["shop.sample.test"], "shop.sample.test", "198.51.100.7", "[h3 h2]", True),
    (["https://Shop.Sample.TEST/cart"], "shop.sample.test", "198.51.100.7", "[h3 h2]", True),
    (["+6", "shop.sample.test"], "shop.sample.test", "2001:db8::7", "[h3 h2]", True),
    # The answer starts with the CNAME: the first A record counts for the
    # address, and the HTTPS record of the CNAME's target for the HTTPS lines.
    (["portal.sample.test"], "portal.sample.test", "198.51.100.20", "[h2]", False),
    (["alpn.sample.test"], "alpn.sample.test", "198.51.100.30", "[h2 http/1.1]", False),
    (["ech.sample.test"], "ech.sample.test", "198.51.100.31", None, True),
    # An alias record: the target's record counts.
    (["alias.sample.test"], "alias.sample.test", "198.51.100.32", "[h3 h2]", True),
    # An IPv4-mapped AAAA record shows as the IPv4 address.
    (["+6", "mapped.sample.test"], "mapped.sample.test", "192.0.2.1", None, False),
    # An internationalized name is asked for in its ASCII form and shown as given.
    (["bücher.sample.test"], "bücher.sample.test", "198.51.100.40", "[h2]", False),
    (["https://BÜCHER.sample.test/"], "bücher.sample.test", "198.51.100.40", "[h2]", False),
])
def test_lookups_through_the_system_resolver(unbound, args, url, ip, alpn, ech):
    outcome = rig.run(*args)
    assert dns_half(outcome) == report("127.0.0.1:53 (system)", url, ip, alpn, ech)


@pytest.mark.parametrize("host, ip, alpn, ech", [
    # In list order: a version no client knows, a usable configuration, one
    # with a mandatory extension and one whose public name reads as an IPv4
    # address, both of which clients skip.
    ("echlist.sample.test", "198.51.100.33", "[h2]", [
        "ECH config:\tversion 0xfe0c, not understood: skipped by clients",
        "ECH config:\tcover.sample.test (id 1, X25519, HKDF-SHA256/AES-128-GCM, HKDF-SHA256/ChaCha20Poly1305)",
        "ECH config:\tcover.sample.test (id 2, P-256, HKDF-SHA384/AES-256-GCM) - skipped by clients: "
        "unknown mandatory extension 0xfafa",
        "ECH config:\t192.0.2.1 (id 3, X25519, HKDF-SHA256/AES-128-GCM) - skipped by clients: "
        "public name reads as an IPv4 address"]),
    # A list that does not parse gives clients no ECH at all: one line for it,
    # whatever the configuration before the fault.
    ("echbroken.sample.test", "198.51.100.34", None,
     ["ECH config:\tmalformed: configuration 2: cipher suites of 6 octets, no multiple of 4"]),
])
def test_ech_configurations_as_clients_read_them(unbound, host, ip, alpn, ech):
    outcome = rig.run(host)
    assert dns_half(outcome) == report("127.0.0.1:53 (system)", host, ip, alpn, ech)


@pytest.mark.parametrize("resolver, shown", [
    ("+127.0.0.1:53", "127.0.0.1:53"),
    ("+[::1]:53", "[::1]:53"),
    ("+::1", "::1"),
    # A server given by name is resolved through the system (here /etc/hosts).
    ("+dns.sample.test:53", "dns.sample.test:53"),
])
def test_a_plain_dns_server_from_the_command_line(unbound, resolver, shown):
    outcome = rig.run(resolver, "shop.sample.test")
    assert dns_half(outcome) == report(shown, "shop.sample.test", "198.51.100.7", "[h3 h2]", True)


@pytest.mark.parametrize("args, text", [
    # The CNAME leads to a name that the zone does not hold.
    (["lonely.sample.test"], "no IP found: the answer ends at a CNAME to nowhere.sample.test"),
    (["nowhere.sample.test"], "no IP found: 127.0.0.1:53 answered NXDOMAIN"),
    (["v6only.sample.test"], "no IP found: no A record for v6only.sample.test"),  # +4 by default
    (["+6", "portal.sample.test"], "no IP found: the answer ends at a CNAME to edge.sample.test"),
])
def test_no_address_of_the_version_asked_for(unbound, args, text):
    head = failed_with(rig.run(*args), text)
    assert head[:2] == ["", SYSTEM]
    assert not any(line.startswith("IP:") for line in head)


def test_a_server_name_that_does_not_resolve(unbound):
    head = failed_with(rig.run("+nowhere.sample.test:53", "shop.sample.test"),
                       "can't finish DNS lookup: can't resolve 'shop.sample.test': dialing "
                       "\"nowhere.sample.test:53\": resolving hostname: lookup nowhere.sample.test: no such host")
    assert head == ["", "DNS:\tnowhere.sample.test:53", "", "URL:\tshop.sample.test"]


@pytest.mark.parametrize("name, reason", [
    ("a..sample.test", "empty label"),
    ("x" * 64 + ".sample.test", "label longer than 63 octets"),
    (".".join(["x" * 60] * 4) + ".sample.test", "name longer than 255 octets"),
], ids=["empty-label", "long-label", "long-name"])
def test_a_name_that_cannot_be_encoded_is_not_sent(scripted, name, reason):
    server = scripted(lambda query, transport: [])
    head = failed_with(rig.run(f"+{server.address}", name),
                       f"can't finish DNS lookup: can't resolve '{name}': exchanging with "
                       f"{server.address} over udp: dns: bad rdata: {reason}")
    assert head[-1] == f"URL:\t{name}"
    assert server.queries == []


def test_a_name_without_an_ascii_form(scripted):
    server = scripted(lambda query, transport: [])
    # U+2488 (DIGIT ONE FULL STOP) is disallowed in internationalized names.
    outcome = rig.run(f"+{server.address}", "a\u2488.sample.test")
    assert outcome.code == 1
    prefix = "Critical error: can't finish DNS lookup: can't resolve 'a\u2488.sample.test': the name has no ASCII form: "
    assert outcome.lines[-2].startswith(prefix), outcome.err
    assert len(outcome.lines[-2]) > len(prefix)
    assert server.queries == []


# --- The system resolver list ---------------------------------------------------

@pytest.mark.parametrize("resolv_text, shown", [
    # The file's first usable server, whatever its address.
    ("nameserver 127.0.0.1\nnameserver 127.0.0.2\n", "127.0.0.1:53"),
    ("nameserver ::1\n", "[::1]:53"),
    ("nameserver fec0::1\nnameserver ::1\n", "[::1]:53"),
    ("nameserver ::1\nnameserver 127.0.0.1\n", "[::1]:53"),
    # Nothing usable: the loopback pair.
    ("# no servers\nsearch sample.test\n", "127.0.0.1:53"),
    ("nameserver fec0::1\n", "127.0.0.1:53"),
])
def test_the_first_system_resolver(unbound, resolv, resolv_text, shown):
    resolv.write_resolv_text(resolv_text)
    if rig.WINE:
        # Windows takes its resolvers from the network adapters that are up
        # and have a gateway, not from /etc/resolv.conf; the namespace's only
        # adapter is the loopback one, without a gateway: the loopback pair.
        shown = "127.0.0.1:53"
    outcome = rig.run("shop.sample.test")
    assert dns_half(outcome) == report(f"{shown} (system)", "shop.sample.test", "198.51.100.7", "[h3 h2]", True)


WINDOWS_READS_NO_RESOLV_CONF = "Windows reads no /etc/resolv.conf: its resolvers come from the network adapters"


def run_without_resolv_conf(resolv, *args):
    """A run whose resolver configuration cannot be read. Root reads any
    file, so the program runs as nobody, from a copy that nobody may
    execute, while the namespace's resolv.conf has no read bits."""
    place = pathlib.Path(tempfile.mkdtemp(prefix="quillfern-nobody-"))
    try:
        place.chmod(0o755)
        binary = place / "quillfern"
        shutil.copy(rig.BINARY, binary)
        binary.chmod(0o755)
        resolv.resolv.chmod(0o000)
        return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", str(binary), *args],
                              capture_output=True, stdin=subprocess.DEVNULL, env={"PATH": "/usr/bin:/bin"},
                              timeout=60)
    finally:
        resolv.resolv.chmod(0o644)
        shutil.rmtree(place, ignore_errors=True)


def test_a_resolver_configuration_that_cannot_be_read(resolv):
    if rig.WINE:
        pytest.skip(WINDOWS_READS_NO_RESOLV_CONF)
    done = run_without_resolv_conf(resolv, "shop.sample.test")
    assert done.stdout == b""
    assert done.returncode == 1
    assert done.stderr.decode() == ("\nCritical error: can't get system resolvers: system resolvers: "
                                    "open /etc/resolv.conf: permission denied\n")


# --- Link-local resolvers ----------------------------------------------------------

LINK, PEER = "qfzone0", "qfzone1"


@pytest.fixture
def link_local(namespace):
    """A link of the namespace with fe80::53 on it and default routes through
    it, so that Windows counts it as an adapter with a gateway: one end of a
    veth pair, removed after the test so that the namespace holds only lo
    again. Yields the link's interface index."""
    with rig.veth_link(LINK, PEER, [["addr", "add", "fe80::53/64", "dev", LINK, "nodad"],
                                    ["addr", "add", "198.18.0.1/24", "dev", LINK],
                                    ["route", "add", "default", "via", "198.18.0.254", "dev", LINK],
                                    ["-6", "route", "add", "default", "via", "fe80::1", "dev", LINK]]):
        yield socket.if_nametoindex(LINK)


def answer_a(query, transport):
    return a_record(query)


def test_a_link_local_system_resolver_keeps_its_zone(resolv, scripted, link_local):
    server = scripted(answer_a, host=f"fe80::53%{LINK}", port=53)
    resolv.write_resolv_text(f"nameserver fe80::53%{LINK}\n")
    # Windows lists the server on the adapter that has the gateway, and
    # writes its zone as that adapter's interface number.
    shown = f"[fe80::53%{link_local}]:53" if rig.WINE else f"[fe80::53%{LINK}]:53"
    outcome = rig.run("shop.sample.test")
    assert dns_half(outcome) == report(f"{shown} (system)", "shop.sample.test", "192.0.2.77", None, False)
    assert server.qtypes() == [TYPE_A, TYPE_HTTPS]


@pytest.mark.parametrize("by", ["name", "index"])
def test_a_link_local_resolver_from_the_command_line(scripted, link_local, by):
    if rig.WINE and by == "name":
        pytest.skip("Windows names its interfaces its own way, not as Linux does; its zones are numbers")
    zone = LINK if by == "name" else str(link_local)
    server = scripted(answer_a, host=f"fe80::53%{zone}")
    assert server.address == f"[fe80::53%{zone}]:{server.port}"
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert dns_half(outcome) == scripted_report(server)


def test_a_zone_that_names_no_interface():
    head = failed_with(rig.run("+[fe80::53%qfnosuch0]:53", "shop.sample.test"),
                       "can't finish DNS lookup: can't resolve 'shop.sample.test': dialing [fe80::53%qfnosuch0]:53 "
                       "over udp: dial udp [fe80::53%qfnosuch0]:53: no such network interface")
    assert head == ["", "DNS:\t[fe80::53%qfnosuch0]:53", "", "URL:\tshop.sample.test"]


# --- Creation failures -----------------------------------------------------------

@pytest.mark.parametrize("resolver, shown, cause", [
    ("+quic://dns.sample.test:853", "quic://dns.sample.test:853", "\"quic://\" resolvers are not supported; use an "
     "https:// URL (DNS over HTTPS), tls://HOST[:PORT] (DNS over TLS) or ADDRESS[:PORT] (plain DNS)"),
    ("+h3://dns.sample.test/dns-query", "h3://dns.sample.test/dns-query", "\"h3://\" resolvers are not supported; "
     "use an https:// URL (DNS over HTTPS), tls://HOST[:PORT] (DNS over TLS) or ADDRESS[:PORT] (plain DNS)"),
    ("+tcp://127.0.0.1:53", "tcp://127.0.0.1:53", "\"tcp://\" resolvers are not supported; use an https:// URL "
     "(DNS over HTTPS), tls://HOST[:PORT] (DNS over TLS) or ADDRESS[:PORT] (plain DNS)"),
    ("+tls://dns.sample.test/dns-query", "tls://dns.sample.test:853/dns-query",
     "failed to parse tls://dns.sample.test:853/dns-query: a DNS-over-TLS server takes no path, query or fragment"),
    ("+127.0.0.1:", "127.0.0.1:", "invalid port : parsing \"\": invalid syntax"),
    ("+127.0.0.1:65536", "127.0.0.1:65536", "invalid port 65536: parsing \"65536\": value out of range"),
    ("+5", "https://5/dns-query",
     "invalid address 5: bad domain name \"5\": bad top-level domain name label \"5\": all octets are numeric"),
    ("++", "https:///dns-query", "invalid address : bad domain name \"\": domain name is empty"),
    ("+dns.sample_test:53", "dns.sample_test:53",
     "invalid address dns.sample_test: bad domain name \"dns.sample_test\": bad top-level domain name label "
     "\"sample_test\": bad top-level domain name label rune '_'"),
])
def test_an_upstream_that_cannot_be_created(resolver, shown, cause):
    # A server named by one label alone ("+5", "++") was likely meant as
    # something else: the error says which argument was read as the resolver.
    read = f'resolver "{resolver}" read as {shown}: ' if resolver in ("+5", "++") else ""
    head = failed_with(rig.run(resolver, "shop.sample.test"),
                       f"can't finish DNS lookup: {read}can't create an upstream: {cause}")
    assert head == ["", f"DNS:\t{shown}", "", "URL:\tshop.sample.test"]


# --- Scripted servers -------------------------------------------------------------

def a_record(query, address="192.0.2.77"):
    """A plain answer: the address for an A query, nothing for other types."""
    if query.qtype == TYPE_A:
        return [answer(query, [servers.a(query.name, address)])]
    return [answer(query)]


def scripted_report(server, ip="192.0.2.77", url="shop.sample.test"):
    return report(server.address, url, ip, None, False)


def attempts(server, qtype):
    """The UDP queries of a type, grouped by the socket they came from, in
    the order the sockets first sent."""
    sockets = {}
    for transport, query in server.queries:
        if transport == "udp" and query.qtype == qtype:
            sockets.setdefault(query.peer, []).append(query)
    return list(sockets.values())


def losing_first(count, script):
    """A script that drops the first `count` UDP queries of each type, as a
    network that loses them would, and answers the rest as `script` does."""
    seen = collections.Counter()
    lock = threading.Lock()

    def lossy(query, transport):
        with lock:
            seen[transport, query.qtype] += 1
            lost = transport == "udp" and seen[transport, query.qtype] <= count
        return [] if lost else script(query, transport)
    return lossy


@pytest.mark.parametrize("lost", [1, 2])
def test_a_lost_query_is_sent_again_within_the_attempt(scripted, lost):
    # The same run on a network that loses nothing, for the time the rest of
    # a run takes here (the program's start, its RDAP part).
    clean = scripted(answer_a)
    baseline = rig.run(f"+{clean.address}", "shop.sample.test")
    assert dns_half(baseline) == scripted_report(clean)
    server = scripted(losing_first(lost, answer_a))
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert dns_half(outcome) == scripted_report(server)
    for qtype in (TYPE_A, TYPE_HTTPS):
        # The same query, ID included, from the same socket, and the answer
        # to the last copy ends the lookup.
        [copies] = attempts(server, qtype)
        assert len(copies) == lost + 1
        assert len({q.wire for q in copies}) == 1
        # Each loss costs a short wait, not the attempt's time limit of 2 s
        # (after which a new socket would ask again).
        assert copies[-1].arrived - copies[0].arrived < lost * 1.0
    assert server.transports(TYPE_A) == ["udp"] * (lost + 1)
    # The whole run too: where each loss cost at least 2 s (a new attempt
    # after the first's time limit), it costs well under that.
    assert outcome.seconds - baseline.seconds < lost * 1.5


@pytest.mark.parametrize("delay, sent", [
    # Later than two round trips of a slow link (100 ms): still one query.
    (0.2, 1),
    # An answer that comes after the first wait: one copy has gone out, and
    # the answer to the first query is taken.
    (0.6, 2),
])
def test_a_slow_answer_and_the_copies_it_costs(scripted, delay, sent):
    def slow(query, transport):
        time.sleep(delay)
        return answer_a(query, transport)
    server = scripted(slow)
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert dns_half(outcome) == scripted_report(server)
    assert [len(copies) for copies in attempts(server, TYPE_A)] == [sent]
    assert [len(copies) for copies in attempts(server, TYPE_HTTPS)] == [sent]


def test_a_truncated_answer_is_asked_again_over_tcp(scripted):
    def script(query, transport):
        if transport == "udp":
            return [answer(query, [servers.a(query.name, "192.0.2.1")], flags=FLAG_QR | FLAG_RD | FLAG_TC)]
        return a_record(query)
    server = scripted(script)
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert dns_half(outcome) == scripted_report(server)
    assert server.transports(TYPE_A) == ["udp", "tcp"]
    assert server.transports(TYPE_HTTPS) == ["udp", "tcp"]


def test_a_truncated_datagram_cut_inside_a_record_still_counts(scripted):
    def script(query, transport):
        if transport == "udp":
            full = answer(query, [servers.a(query.name, "192.0.2.1")], flags=FLAG_QR | FLAG_RD | FLAG_TC)
            return [full[:-3]]
        return a_record(query)
    server = scripted(script)
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert dns_half(outcome) == scripted_report(server)


def test_answers_with_another_id_only_end_in_a_time_out(scripted):
    server = scripted(lambda query, transport: [answer(query, [servers.a(query.name, "192.0.2.1")],
                                                       msg_id=query.id ^ 0x5A5A)])
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    cause = f"exchanging with {server.address} over udp: read udp {server.address}: i/o timeout"
    head = failed_with(outcome, f"can't finish DNS lookup: can't resolve 'shop.sample.test': {cause}")
    assert head == ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test",
                    f"ERROR response received addr={server.address} proto=udp status=\"{cause}\""]
    # Two attempts of the time limit each, from a socket each, which sends
    # its query again while no answer comes; no fallback to TCP.
    assert set(server.transports(TYPE_A)) == {"udp"}
    sockets = attempts(server, TYPE_A)
    assert len(sockets) == 2
    assert all(len(copies) > 1 and len({q.wire for q in copies}) == 1 for copies in sockets)


def other_name(query):
    return [servers.question("other.sample.test", query.qtype)]


def other_type(query):
    return [servers.question(query.name, TYPE_AAAA if query.qtype != TYPE_AAAA else TYPE_A)]


@pytest.mark.parametrize("questions, cause", [
    (other_name, "mismatched name \"other.sample.test.\""),
    (other_type, "mismatched type AAAA"),
    (lambda query: [], "only 1 question allowed; got 0"),
    (lambda query: [query.question, query.question], "only 1 question allowed; got 2"),
    # A name from the network cannot drive the terminal.
    (lambda query: [servers.question("evil\x1b]0;pwned\x07.test", query.qtype)],
     "mismatched name \"evil\\\\027]0;pwned\\\\007.test.\""),
])
def test_a_bad_question_section_over_udp_and_tcp(scripted, questions, cause):
    server = scripted(lambda query, transport: [answer(query, [servers.a(query.name, "192.0.2.1")],
                                                       questions=questions(query))])
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    failed_with(outcome, f"can't finish DNS lookup: can't resolve 'shop.sample.test': bad question section: {cause}")
    assert "\x1b" not in outcome.err and "\x07" not in outcome.err
    assert server.transports(TYPE_A) == ["udp", "tcp"]


def test_a_bad_question_over_udp_and_a_good_answer_over_tcp(scripted):
    def script(query, transport):
        if transport == "udp":
            return [answer(query, [servers.a(query.name, "192.0.2.1")], questions=other_name(query))]
        return a_record(query)
    server = scripted(script)
    outcome = rig.run(f"+{server.address}", "Shop.Sample.Test")
    assert dns_half(outcome) == scripted_report(server)


def test_the_question_name_is_compared_without_letter_case(scripted):
    def script(query, transport):
        upper = [servers.question(query.name.upper(), query.qtype)]
        records = [servers.a(query.name, "192.0.2.77")] if query.qtype == TYPE_A else []
        return [answer(query, records, questions=upper)]
    server = scripted(script)
    assert dns_half(rig.run(f"+{server.address}", "shop.sample.test")) == scripted_report(server)
    assert server.transports(TYPE_A) == ["udp"]
    assert server.transports(TYPE_HTTPS) == ["udp"]


@pytest.mark.parametrize("flags, rcode, text", [
    # The address is there, but the message breaks the header's rules: the
    # error says which.
    (FLAG_QR | FLAG_RD | FLAG_Z, 0, "response from DNS doesn't contain IP: the reserved Z bit is set"),
    (FLAG_RD, 0, "response from DNS doesn't contain IP: the QR bit is not set"),
    (FLAG_QR | FLAG_RD, 3, "no IP found: {server} answered NXDOMAIN"),
])
def test_header_of_the_address_answer(scripted, flags, rcode, text):
    records_for = lambda query: [servers.a(query.name, "192.0.2.1")] if rcode == 0 else []
    server = scripted(lambda query, transport: [answer(query, records_for(query), flags=flags, rcode=rcode)])
    head = failed_with(rig.run(f"+{server.address}", "shop.sample.test"), text.format(server=server.address))
    assert head == ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test"]


def test_a_short_datagram_is_not_tried_again(scripted):
    server = scripted(lambda query, transport: [answer(query)[:11]])
    failed_with(rig.run(f"+{server.address}", "shop.sample.test"),
                f"can't finish DNS lookup: can't resolve 'shop.sample.test': exchanging with {server.address} "
                f"over udp: dns: short read")
    assert server.transports(TYPE_A) == ["udp"]


def datagrams_to(port, copies):
    """The DNS queries among the UDP datagrams of a raw socket's copies that
    went to `port`."""
    queries = []
    while True:
        try:
            packet = copies.recv(65536)
        except BlockingIOError:
            return queries
        header = (packet[0] & 0x0F) * 4  # the IPv4 header's length
        if struct.unpack("!H", packet[header + 2:header + 4])[0] == port:
            queries.append(servers.Query(packet[header + 8:]))


def test_a_closed_port_is_tried_twice():
    # Nothing listens on the port, so the kernel answers each datagram with
    # ICMP port unreachable ("connection refused") and no server can count
    # them: a raw UDP socket, which gets a copy of every datagram that
    # arrives, does.
    port = rig.free_port(kind=socket.SOCK_DGRAM)
    address = f"127.0.0.1:{port}"
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP) as copies:
        copies.setblocking(False)
        outcome = rig.run(f"+{address}", "shop.sample.test")
        queries = datagrams_to(port, copies)
    failed_with(outcome, f"can't finish DNS lookup: can't resolve 'shop.sample.test': exchanging with {address} "
                         f"over udp: read udp {address}: connection refused")
    # The address lookup sent its query, was refused, and sent it once more.
    # The HTTPS lookup, which left with it, is no longer wanted once that
    # has failed, and may be dropped before its own second try.
    qtypes = [q.qtype for q in queries]
    assert qtypes.count(TYPE_A) == 2, qtypes
    assert qtypes.count(TYPE_HTTPS) <= 2 and len(qtypes) == qtypes.count(TYPE_A) + qtypes.count(TYPE_HTTPS), qtypes


def test_an_answer_with_another_id_over_tcp(scripted):
    def script(query, transport):
        if transport == "udp":
            return [answer(query, flags=FLAG_QR | FLAG_RD | FLAG_TC)]
        return [answer(query, [servers.a(query.name, "192.0.2.1")], msg_id=query.id ^ 1)]
    server = scripted(script)
    failed_with(rig.run(f"+{server.address}", "shop.sample.test"),
                f"can't finish DNS lookup: can't resolve 'shop.sample.test': exchanging with {server.address} "
                f"over tcp: dns: id mismatch")
    assert server.transports(TYPE_A) == ["udp", "tcp"]


def test_a_tcp_stream_that_ends_early_is_tried_again(scripted):
    def script(query, transport):
        if transport == "udp":
            return [answer(query, flags=FLAG_QR | FLAG_RD | FLAG_TC)]
        return []  # the connection closes without an answer
    server = scripted(script)
    failed_with(rig.run(f"+{server.address}", "shop.sample.test"),
                f"can't finish DNS lookup: can't resolve 'shop.sample.test': exchanging with {server.address} "
                f"over tcp: read tcp {server.address}: unexpected end of stream")
    assert server.transports(TYPE_A) == ["udp", "tcp", "tcp"]


def test_a_failing_https_type_lookup_stops_before_its_lines(scripted):
    def script(query, transport):
        return a_record(query) if query.qtype == TYPE_A else [answer(query)[:5]]
    server = scripted(script)
    head = failed_with(rig.run(f"+{server.address}", "shop.sample.test"),
                       f"can't finish DNS lookup with HTTPS RRTYPE: can't resolve 'shop.sample.test': "
                       f"exchanging with {server.address} over udp: dns: short read")
    assert head == ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test", "IP:\t192.0.2.77"]


# dig's "-6" asks for the IPv6 address as "+6" does.
@pytest.mark.parametrize("version", ["+6", "-6"])
def test_an_aaaa_answer_from_an_ipv6_server(scripted, version):
    def script(query, transport):
        if query.qtype == TYPE_AAAA:
            return [answer(query, [servers.aaaa(query.name, "2001:db8:0:0:1:0:0:1")])]
        if query.qtype == TYPE_A:
            return [answer(query, [servers.a(query.name, "192.0.2.77")])]
        return [answer(query)]
    server = scripted(script, host="::1")
    outcome = rig.run(version, f"+{server.address}", "shop.sample.test")
    assert dns_half(outcome) == report(server.address, "shop.sample.test", "2001:db8::1:0:0:1", None, False)
    # Each lookup asks once: the address record and the HTTPS record.
    assert server.qtypes() == [TYPE_AAAA, TYPE_HTTPS]


def test_the_query_on_the_wire(scripted):
    server = scripted(lambda query, transport: a_record(query))
    rig.run(f"+{server.address}", "Shop.Sample.TEST")
    assert server.qtypes() == [TYPE_A, TYPE_HTTPS]
    [address_query] = [q for _, q in server.queries if q.qtype == TYPE_A]
    [https_query] = [q for _, q in server.queries if q.qtype == TYPE_HTTPS]
    for query, qtype in ((address_query, TYPE_A), (https_query, TYPE_HTTPS)):
        # RD alone, one question for the fully qualified name, class IN, and
        # nothing else: no EDNS record.
        assert query.flags == 0x0100
        assert struct.unpack("!HHH", query.wire[6:12]) == (0, 0, 0)
        assert (query.qdcount, query.name, query.qtype, query.qclass) == (1, "shop.sample.test.", qtype, 1)
        assert len(query.wire) == 12 + len(query.question)


# --- Which HTTPS record is read ---------------------------------------------------

# An ECHConfigList (RFC 9849 section 4) of one configuration: ECH_LINES.
ECH = bytes.fromhex("0042fe0d003e0700200020000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                    "000400010001000f646e732e73616d706c652e746573740000")


def https_answering(records_for):
    """A server that answers the A query with 192.0.2.77 and the HTTPS query
    with records_for(query name)."""
    def script(query, transport):
        if query.qtype == TYPE_HTTPS:
            return [answer(query, records_for(query.name))]
        return a_record(query)
    return script


@pytest.mark.parametrize("records_for, alpn, ech", [
    # A CNAME chain, in other letter cases, before the HTTPS record: the record
    # at the chain's end counts, not the first record of the answer.
    (lambda name: [cname(name, "cdn.sample.test."), cname("CDN.sample.test.", "Edge.Sample.Test."),
                   https("other.sample.test.", 1, alpn=["h9"]),
                   https("edge.sample.test.", 1, alpn=["h3", "h2"], ech=ECH)],
     "[h3 h2]", True),
    # Out of priority order: the lowest SvcPriority counts.
    (lambda name: [https(name, 3, alpn=["http/1.1"]), https(name, 1, alpn=["h2"], ech=ECH),
                   https(name, 2, alpn=["h3"])], "[h2]", True),
    # An alias record beside a service record: the set is read as the alias,
    # which is followed to the target's record.
    (lambda name: [https(name, 1, alpn=["h2"], ech=ECH), https(name, 0, "cdn.sample.test.")]
     if name == "shop.sample.test." else [https(name, 1, alpn=["h3"])], "[h3]", False),
    # Other types beside the HTTPS record are passed over.
    (lambda name: [servers.record(name, TYPE_CAA, b"\x00\x05issueca.sample.test"),
                   https(name, 1, alpn=["h2"], ech=ECH), servers.a(name, "192.0.2.5")], "[h2]", True),
    # Only records of other names.
    (lambda name: [https("cdn.sample.test.", 1, alpn=["h2"], ech=ECH)], None, False),
])
def test_the_https_record_that_is_read(scripted, records_for, alpn, ech):
    server = scripted(https_answering(records_for))
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert dns_half(outcome) == report(server.address, "shop.sample.test", "192.0.2.77", alpn, ech)


@pytest.mark.parametrize("rcode, mnemonic", [(2, "SERVFAIL"), (5, "REFUSED")])
def test_a_failed_https_query_is_not_a_missing_record(scripted, rcode, mnemonic):
    def script(query, transport):
        if query.qtype == TYPE_HTTPS:
            return [answer(query, rcode=rcode)]
        return a_record(query)
    server = scripted(script)
    head = failed_with(rig.run(f"+{server.address}", "shop.sample.test"),
                       f"can't finish DNS lookup with HTTPS RRTYPE: {server.address} answered {mnemonic}")
    assert head == ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test", "IP:\t192.0.2.77"]


# --- Aliases (RFC 9460 section 2.4.2) -----------------------------------------------

def aliases_answering(zone):
    """A server with the address 192.0.2.77 for every name and the HTTPS
    records of `zone` (name -> records, or an rcode); NXDOMAIN for a name
    missing from it."""
    def script(query, transport):
        if query.qtype != TYPE_HTTPS:
            return a_record(query)
        found = zone.get(query.name.lower())
        if found is None:
            return [answer(query, rcode=3)]
        if isinstance(found, int):
            return [answer(query, rcode=found)]
        return [answer(query, found)]
    return script


def chain_of_aliases(count):
    zone = {}
    for i in range(count):
        name = "shop.sample.test." if i == 0 else f"a{i}.sample.test."
        zone[name] = [https(name, 0, f"a{i + 1}.sample.test.")]
    zone[f"a{count}.sample.test."] = [https(f"a{count}.sample.test.", 1, alpn=["h3"], ech=ECH)]
    return zone


@pytest.mark.parametrize("zone, alpn, ech, asked", [
    # An apex alias to a name with a service record.
    ({"shop.sample.test.": [https("shop.sample.test.", 0, "cdn.sample.test.")],
      "cdn.sample.test.": [https("cdn.sample.test.", 1, alpn=["h2"], ech=ECH)]}, "[h2]", True, 2),
    # An alias to a name behind a CNAME.
    ({"shop.sample.test.": [https("shop.sample.test.", 0, "cdn.sample.test.")],
      "cdn.sample.test.": [cname("cdn.sample.test.", "edge.sample.test."),
                           https("edge.sample.test.", 1, alpn=["h3", "h2"])]}, "[h3 h2]", False, 2),
    # "." as the target: the service is not there.
    ({"shop.sample.test.": [https("shop.sample.test.", 0, ".")]}, None, False, 1),
    # A loop ends where it is.
    ({"shop.sample.test.": [https("shop.sample.test.", 0, "b.sample.test.")],
      "b.sample.test.": [https("b.sample.test.", 0, "shop.sample.test.")]}, None, False, 2),
    # Eight aliases are followed, a ninth is not.
    (chain_of_aliases(8), "[h3]", True, 9),
    (chain_of_aliases(9), None, False, 9),
    # A target without records.
    ({"shop.sample.test.": [https("shop.sample.test.", 0, "gone.sample.test.")]}, None, False, 2),
])
def test_aliases_are_followed(scripted, zone, alpn, ech, asked):
    server = scripted(aliases_answering(zone))
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert dns_half(outcome) == report(server.address, "shop.sample.test", "192.0.2.77", alpn, ech)
    assert len([q for _, q in server.queries if q.qtype == TYPE_HTTPS]) == asked


@pytest.mark.parametrize("rcode, mnemonic", [(2, "SERVFAIL"), (5, "REFUSED")])
def test_a_follow_up_that_the_server_cannot_answer_fails(scripted, rcode, mnemonic):
    server = scripted(aliases_answering({"shop.sample.test.": [https("shop.sample.test.", 0, "cdn.sample.test.")],
                                         "cdn.sample.test.": rcode}))
    head = failed_with(rig.run(f"+{server.address}", "shop.sample.test"),
                       f"can't finish DNS lookup with HTTPS RRTYPE: {server.address} answered {mnemonic}")
    assert head == ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test", "IP:\t192.0.2.77"]


# --- Whose address is taken ---------------------------------------------------------

@pytest.mark.parametrize("records, ip", [
    # Another owner's address first on the wire.
    (lambda name: [servers.a("evil.sample.test.", "198.51.100.66"), servers.a(name, "192.0.2.1")], "192.0.2.1"),
    # The chain's start and its end both with an address: the end's counts.
    (lambda name: [servers.a(name, "198.51.100.66"), cname(name, "edge.sample.test."),
                   servers.a("edge.sample.test.", "192.0.2.2")], "192.0.2.2"),
])
def test_the_address_is_the_asked_names(scripted, records, ip):
    def script(query, transport):
        if query.qtype == TYPE_A:
            return [answer(query, records(query.name))]
        return [answer(query)]
    server = scripted(script)
    assert dns_half(rig.run(f"+{server.address}", "shop.sample.test")) == scripted_report(server, ip)


def test_only_another_owners_address_is_no_address(scripted):
    def script(query, transport):
        if query.qtype == TYPE_A:
            return [answer(query, [servers.a("evil.sample.test.", "198.51.100.66")])]
        return [answer(query)]
    server = scripted(script)
    failed_with(rig.run(f"+{server.address}", "shop.sample.test"),
                "no IP found: no A record for shop.sample.test")


# --- A URL's port (RFC 9460 section 9.1) ------------------------------------------------

@pytest.mark.parametrize("argument, https_name", [
    ("https://Shop.Sample.Test:8443/path", "_8443._https.shop.sample.test."),
    ("http://shop.sample.test:8080", "_8080._https.shop.sample.test."),
    ("https://shop.sample.test:443/", "shop.sample.test."),
    ("http://shop.sample.test:80/", "shop.sample.test."),
    ("shop.sample.test:8443", "shop.sample.test."),
])
def test_a_urls_port_asks_the_ports_record(scripted, argument, https_name):
    def script(query, transport):
        if query.qtype == TYPE_HTTPS:
            return [answer(query, [https(query.name, 1, alpn=["h2"])])]
        return a_record(query)
    server = scripted(script)
    outcome = rig.run(f"+{server.address}", argument)
    assert dns_half(outcome) == report(server.address, "shop.sample.test", "192.0.2.77", "[h2]", False)
    assert sorted((q.qtype, q.name) for _, q in server.queries) == [(TYPE_A, "shop.sample.test."),
                                                                   (TYPE_HTTPS, https_name)]


def test_a_name_error_on_the_https_query_means_no_record(scripted):
    def script(query, transport):
        if query.qtype == TYPE_HTTPS:
            return [answer(query, rcode=3)]
        return a_record(query)
    server = scripted(script)
    assert dns_half(rig.run(f"+{server.address}", "shop.sample.test")) == scripted_report(server)


# --- A real authoritative server ----------------------------------------------------

def https_priorities(named, name):
    """The SvcPriority of each HTTPS record in one answer of named, in wire order."""
    reply = servers.ask(named.port, name, TYPE_HTTPS)
    assert reply is not None
    return tuple(struct.unpack("!H", rdata[:2])[0] for rtype, rdata in servers.answer_records(reply)
                 if rtype == TYPE_HTTPS)


def test_bind9_hands_out_the_https_records_in_changing_order(named):
    # What the runs against bind9 below rely on to catch a choice by wire order.
    orders = {https_priorities(named, "node.cdn.test.") for _ in range(30)}
    assert len(orders) > 1
    assert all(sorted(order) == [1, 2, 3] for order in orders)


@pytest.mark.parametrize("host, ip, alpn, ech", [
    # Two CNAMEs, then three HTTPS records of priorities 3, 1 and 2: the one of
    # priority 1 counts, whatever order they come in.
    ("www.cdn.test", "198.51.100.60", "[h3 h2]", True),
    # A DNAME before that chain, with the CNAME the server synthesizes from it.
    ("www.moved.cdn.test", "198.51.100.60", "[h3 h2]", True),
    # An alias record, followed to the name of the three records.
    ("alias.cdn.test", "198.51.100.61", "[h3 h2]", True),
    # An alias record and a service record of one name, in either order: the
    # alias counts.
    ("mixed.cdn.test", "198.51.100.62", "[h3 h2]", True),
    # The zone's apex, which can have no CNAME, aliased to that name.
    ("cdn.test", "198.51.100.63", "[h3 h2]", True),
    # An alias to a name behind a CNAME chain.
    ("behind.cdn.test", "198.51.100.64", "[h3 h2]", True),
])
def test_https_records_from_bind9(named, host, ip, alpn, ech):
    # Each run gets the records in another order: a choice by wire order
    # would show in some of them.
    for _ in range(8):
        outcome = rig.run(f"+{named.address}", host)
        assert dns_half(outcome) == report(named.address, host, ip, alpn, ech)


def test_a_urls_port_asks_bind9_for_the_ports_record(named):
    outcome = rig.run(f"+{named.address}", "https://node.cdn.test:8443/")
    assert dns_half(outcome) == report(named.address, "node.cdn.test", "198.51.100.60", "[h2]", False)
