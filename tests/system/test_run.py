"""Whole runs as a user starts them: a URL typed with its port, user part,
query or fragment, and a standard error that is closed from the start or
whose reader goes away before the run ends. The address comes from the
namespace's resolver or from a scripted one, the record from nginx as
rdap.arin.net and rdap.sample.test."""

import subprocess
import threading

import pytest

import rig
from rdapservers import nginx, rdap_servers  # noqa: F401 (fixtures)
from servers import TYPE_A, TYPE_HTTPS, a, answer

TO_REGISTRY = "return 302 https://rdap.sample.test/rdap/ip/$ip;"
RDAP_REQUESTS = [("rdap.arin.net", "/bootstrap/ip/198.51.100.7", 302),
                 ("rdap.sample.test", "/rdap/ip/198.51.100.7", 200)]


def rdap_requests(servers):
    return [(r.host, r.uri, r.status) for r in servers.requests()]


def shop_address(query, transport):
    """shop.sample.test's address; no HTTPS record."""
    if query.qtype == TYPE_A:
        return [answer(query, [a(query.name, "198.51.100.7")])]
    return [answer(query)]


@pytest.mark.parametrize("given", [
    "https://shop.sample.test:443/",
    "http://Shop.Sample.TEST:80/cart?item=7#reviews",
    "https://user:secret@shop.sample.test/",
    "user@shop.sample.test:8443",
    "shop.sample.test?q=1",
    "shop.sample.test#top",
    "shop.sample.test?next=/other.sample.test",
])
def test_a_url_as_typed_is_looked_up_by_its_host(unbound, nginx, given):
    servers = nginx(TO_REGISTRY)
    outcome = rig.run(given)
    assert outcome.code == 0, outcome.err
    assert outcome.lines[3:5] == ["URL:\tshop.sample.test", "IP:\t198.51.100.7"], outcome.err
    assert "Whois record source: rdap.sample.test" in outcome.lines, outcome.err
    assert rdap_requests(servers) == RDAP_REQUESTS


# The shell's forms of a closed descriptor: standard error alone, and all three.
@pytest.mark.parametrize("closing", [
    "2>&-",
    pytest.param("<&- >&- 2>&-", marks=pytest.mark.skipif(
        rig.WINE, reason="Wine's loader, started with all three closed, takes them for its own connection to "
                         "the Wine server, which then ends the process at its first console line; Windows gives "
                         "a process started without them null handles")),
])
def test_a_closed_standard_error(scripted, nginx, closing):
    servers = nginx(TO_REGISTRY)
    dns = scripted(shop_address)
    done = subprocess.run(["/bin/sh", "-c", f'exec "$@" {closing}', "sh", *rig.command(), f"+{dns.address}",
                           "shop.sample.test"], env=rig.environment(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, timeout=60)
    assert done.returncode == 0
    assert done.stdout == b""
    # Only the program's two queries reached the DNS server, and nginx saw
    # its two requests: no console line went into a socket that took the
    # place of standard error.
    assert sorted((transport, q.name, q.qtype) for transport, q in dns.queries) == [
        ("udp", "shop.sample.test.", TYPE_A), ("udp", "shop.sample.test.", TYPE_HTTPS)]
    assert rdap_requests(servers) == RDAP_REQUESTS


def no_address(query, transport):
    return [answer(query)]


@pytest.mark.parametrize("script, status, requests", [
    (shop_address, 0, RDAP_REQUESTS),
    # The run fails as usual: "no IP found".
    (no_address, 1, []),
])
def test_a_reader_that_goes_away(scripted, nginx, script, status, requests):
    servers = nginx(TO_REGISTRY)
    gone = threading.Event()

    def answer_once_the_reader_has_gone(query, transport):
        # Every line after the address lookup meets a pipe without a reader.
        gone.wait(timeout=30)
        return script(query, transport)

    dns = scripted(answer_once_the_reader_has_gone)
    process = subprocess.Popen([*rig.command(), f"+{dns.address}", "shop.sample.test"], env=rig.environment(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        head = [process.stderr.readline() for _ in range(2)]
        process.stderr.close()
        gone.set()
        assert process.wait(timeout=60) == status
    finally:
        gone.set()
        if process.poll() is None:
            process.kill()
            process.wait()
    assert head == [b"\n", f"DNS:\t{dns.address}\n".encode()]
    assert process.stdout.read() == b""
    assert rdap_requests(servers) == requests


@pytest.mark.parametrize("given, url, ip", [
    ("198.51.100.7", "198.51.100.7", "198.51.100.7"),
    ("https://[2001:DB8:0:0::7]:443/path", "[2001:db8:0:0::7]", "2001:db8::7"),
    ("2001:db8::7", "2001:db8::7", "2001:db8::7"),
])
def test_an_address_as_the_host_is_asked_about_without_dns(scripted, nginx, given, url, ip):
    # Who holds this address: no name, so no DNS query and no HTTPS record;
    # +6 does not turn an IPv4 address into another.
    servers = nginx("return 302 https://rdap.sample.test/rdap/ip/$ip;")
    dns = scripted(shop_address)
    outcome = rig.run("+6", f"+{dns.address}", given)
    assert outcome.code == 0, outcome.err
    assert outcome.lines[:9] == ["", f"DNS:\t{dns.address}", "", f"URL:\t{url}", f"IP:\t{ip}",
                                 "HTTPv:\tnot specified", "ECH:\tNO", "", "Whois record source: rdap.sample.test"]
    assert dns.queries == []
    assert [(r.host, r.uri) for r in servers.requests()] == [("rdap.arin.net", f"/bootstrap/ip/{ip}"),
                                                             ("rdap.sample.test", f"/rdap/ip/{ip}")]
