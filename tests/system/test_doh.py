"""DNS over HTTPS as a user meets it: a real resolver over HTTP/2, and
scripted HTTPS servers that answer wrongly on purpose, stall, or show what
the program put on the wire."""

import base64
import pathlib
import struct
import subprocess
import time

import pytest

import dohserver
import rig
import servers
from dohserver import Hold, reply
from servers import unbound  # noqa: F401  (the session's real resolver)

LOOKUP_FAILED = "Critical error: can't finish DNS lookup: can't resolve 'shop.sample.test': "
SHOP_IP = "198.51.100.7"
TYPE_PRIVATE = 0xFF00  # RFC 6895 section 3.1: private use, opaque to the program


@pytest.fixture(scope="session")
def certificate(namespace):
    return namespace.issue("doh-scripted", ["dns.sample.test"])


@pytest.fixture
def doh(certificate):
    """Starts scripted DoH servers for one test: `doh(script, host=..., port=..., cert=...)`."""
    started = []

    def start(script, host="127.0.0.1", port=0, cert=None):
        server = dohserver.ScriptedDoh(script, *(cert or certificate), host=host, port=port)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture
def hosts(namespace):
    """Rewrites the namespace's host table for one test and puts the rig's back after it."""
    yield namespace
    namespace.write_hosts(rig.HOSTS)


def critical_line(outcome):
    assert outcome.code == 1
    assert outcome.lines[-1] == ""
    assert sum(line.startswith("Critical error:") for line in outcome.lines) == 1
    return outcome.lines[-2]


def shop_answer(request):
    """A good answer: the address for the A query, nothing for the rest."""
    query = request.query()
    records = [servers.a("shop.sample.test.", SHOP_IP)] if query.qtype == servers.TYPE_A else []
    return reply(200, servers.answer(query, records, msg_id=0))


def sized_answer(request, size):
    """A good answer for the A query padded with an opaque record to exactly `size` octets."""
    query = request.query()
    head = servers.answer(query, [servers.a("shop.sample.test.", SHOP_IP)], msg_id=0)
    head = head[:6] + struct.pack("!H", 2) + head[8:]
    padding = size - len(head) - len(servers.record(".", TYPE_PRIVATE, b""))
    return reply(200, head + servers.record(".", TYPE_PRIVATE, b"\0" * padding))


def test_real_resolver_over_http2(unbound):  # noqa: F811
    if rig.WINE:
        pytest.skip(f"unbound serves DNS over HTTPS over HTTP/2 only; {rig.WINE_HTTP1_ONLY}")
    outcome = rig.run("+dns.sample.test", "shop.sample.test")
    # The report's RDAP half comes after the separator line.
    assert outcome.lines[:9] == ["", "DNS:\thttps://dns.sample.test/dns-query", "", "URL:\tshop.sample.test",
                                 f"IP:\t{SHOP_IP}", "HTTPv:\t[h3 h2]", "ECH:\tYES",
                                 "ECH config:\tdns.sample.test (id 7, X25519, HKDF-SHA256/AES-128-GCM)", ""]


HTML_PAGE = b"<!DOCTYPE html>\n<html><title>Welcome</title>\x1b[2J\tnot DNS\x9b</html>\n"
HTML_SHOWN = "<!DOCTYPE html>\\n<html><title>Welcome</title>\\x1b[2J\\tnot DNS\\x9b</html>\\n"


@pytest.mark.parametrize("script, cause", [
    (lambda r: reply(404, b"<html>gone</html>", "text/html"), "expected status 200, got 404 from {url}"),
    (lambda r: reply(200, servers.answer(r.query(), [], msg_id=0x4242)), "dns: id mismatch"),
    # A server cannot flood memory: the body stops at the largest DNS message.
    (lambda r: sized_answer(r, 65536), "reading {url}: response body is larger than 65535 octets"),
    (lambda r: reply(200, b"\0" * 1_000_000), "reading {url}: response body is larger than 65535 octets"),
], ids=["status-404", "id-not-zero", "body-65536", "body-megabyte"])
def test_bad_answers(doh, script, cause):
    server = doh(script)
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    assert critical_line(outcome) == LOOKUP_FAILED + cause.format(url=server.url())
    assert len(server.requests_of(servers.TYPE_A)) == 1  # no retry


def test_body_of_exactly_the_largest_message_is_read(doh):
    server = doh(lambda r: sized_answer(r, 65535) if r.query().qtype == servers.TYPE_A else shop_answer(r))
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    assert outcome.lines[4] == f"IP:\t{SHOP_IP}"


def test_html_page_is_shown_without_its_control_characters(doh):
    # A page cannot drive the terminal: escapes, tabs and line ends stay visible as text.
    server = doh(lambda r: reply(200, HTML_PAGE, "text/html"))
    line = critical_line(rig.run(f"+{server.url()}", "shop.sample.test"))
    assert line.startswith(LOOKUP_FAILED + f"unpacking response from {server.url()}: body is {HTML_SHOWN}: dns: ")
    assert "\x1b" not in line and "\x9b" not in line


def test_self_signed_certificate_is_refused(doh, namespace):
    self_signed = namespace.issue("doh-self-signed", ["dns.sample.test"], ca=False)
    server = doh(shop_answer, cert=self_signed)
    line = critical_line(rig.run(f"+{server.url()}", "shop.sample.test"))
    prefix = LOOKUP_FAILED + f"requesting {server.url()}: "
    assert line.startswith(prefix)
    if rig.WINE:
        # Windows names a reason, not Linux's: it reads a self-signed server
        # as an unknown issuer ("SSL certificate problem: unable to get local
        # issuer certificate"). Wine gives no reason (see test_rdap.py,
        # test_a_refused_certificate_reads_as_its_reason).
        assert line[len(prefix):] == rig.WINE_HANDSHAKE_FAILURE
    else:
        # In the words the registration lookup uses too.
        assert line[len(prefix):] == "SSL certificate problem: self-signed certificate"
    assert server.requests == []


@pytest.mark.parametrize("script, phrase", [
    (lambda r: None, "requesting"),  # nothing after the request
    (lambda r: Hold(reply(200, b"\0" * 40)[:-20]), "reading"),  # headers, then half the body
], ids=["no-headers", "half-a-body"])
def test_time_out_writes_the_diagnostic_line(doh, script, phrase):
    server = doh(script)
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    url = server.url()
    line = critical_line(outcome)
    assert line.startswith(LOOKUP_FAILED + f"{phrase} {url}: ")
    status = line[len(LOOKUP_FAILED):]
    # The diagnostic line stands right above the critical-error line.
    assert outcome.lines[-3] == f'ERROR response received addr={url} proto=tcp status="{status}"'
    assert len(server.requests_of(servers.TYPE_A)) == 1


def test_request_on_another_port(doh):
    server = doh(shop_answer)
    # No proxy is used, whatever the environment says.
    proxies = {name: "http://127.0.0.1:9" for name in ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")}
    outcome = rig.run(f"+{server.url()}", "shop.sample.test", env=proxies)
    assert outcome.lines[:5] == ["", f"DNS:\t{server.url()}", "", "URL:\tshop.sample.test", f"IP:\t{SHOP_IP}"]
    check_requests(server.requests, f"dns.sample.test:{server.port}")


# Port 443 written after the name says DNS over HTTPS, as the name alone does.
@pytest.mark.parametrize("given", ["+dns.sample.test", "+dns.sample.test:443"])
def test_request_on_the_default_port_names_443(doh, hosts, given):
    hosts.write_hosts({**rig.HOSTS, "dns.sample.test": "127.0.0.2"})
    server = doh(shop_answer, host="127.0.0.2", port=443)
    outcome = rig.run(given, "shop.sample.test")
    assert outcome.lines[:5] == ["", "DNS:\thttps://dns.sample.test/dns-query", "", "URL:\tshop.sample.test",
                                 f"IP:\t{SHOP_IP}"]
    check_requests(server.requests, "dns.sample.test:443")


# Some services put an account token in the path: its letters reach the
# server as they were typed, from a URL or from a name with a path.
@pytest.mark.parametrize("typed", ["https://dns.sample.test:{port}/Tenant-7Qx/DNS-Query",
                                   "dns.sample.test:{port}/Tenant-7Qx/DNS-Query"], ids=["url", "name-with-path"])
def test_the_path_keeps_its_letter_case(doh, typed):
    server = doh(shop_answer)
    outcome = rig.run("+" + typed.format(port=server.port), "shop.sample.test")
    assert outcome.lines[:5] == ["", f"DNS:\thttps://dns.sample.test:{server.port}/Tenant-7Qx/DNS-Query", "",
                                 "URL:\tshop.sample.test", f"IP:\t{SHOP_IP}"], outcome.err
    assert [r.path for r in server.requests] == ["/Tenant-7Qx/DNS-Query"] * 2


def test_user_part_of_the_address_is_sent_as_basic_credentials(doh):
    server = doh(shop_answer)
    url = f"https://us%40er:pa%3ass@dns.sample.test:{server.port}/dns-query"
    outcome = rig.run(f"+{url}", "shop.sample.test")
    # The password goes to the server, and nowhere else.
    shown = f"https://us%40er:***@dns.sample.test:{server.port}/dns-query"
    assert outcome.lines[:5] == ["", f"DNS:\t{shown}", "", "URL:\tshop.sample.test", f"IP:\t{SHOP_IP}"]
    assert "pa%3ass" not in outcome.err
    # The escapes are decoded before the pair is encoded (RFC 7617).
    credentials = "Basic " + base64.b64encode(b"us@er:pa:ss").decode()
    assert [r.header("Authorization") for r in server.requests] == [credentials, credentials]


def test_server_name_with_an_ipv6_address(doh, hosts):
    if rig.WINE:
        pytest.skip("Wine's WinHTTP connects to the first address of a name only; Windows tries each in turn")
    # Both addresses are handed to the HTTP client; only the IPv6 one answers.
    server = doh(shop_answer, host="::1")
    hosts.hosts.write_text("::1 dns.sample.test\n127.0.0.1 dns.sample.test\n")
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    assert outcome.lines[4] == f"IP:\t{SHOP_IP}"


def check_requests(requests, authority):
    """Both lookups as RFC 8484 GETs: the query with ID 0 as the only parameter, two headers."""
    assert sorted(r.query().qtype for r in requests) == [servers.TYPE_A, servers.TYPE_HTTPS]
    for request in requests:
        assert (request.method, request.path, request.version) == ("GET", "/dns-query", "HTTP/1.1")
        encoded = request.target.split("?dns=", 1)[1]
        assert list(request.params) == ["dns"] and "=" not in encoded
        wire = request.dns_wire()
        # ID 0, flags 0x0100 (RD), one question, no other records (no EDNS).
        assert wire[:12] == struct.pack("!HHHHHH", 0, 0x0100, 1, 0, 0, 0)
        assert wire[12:] == servers.question("shop.sample.test.", request.query().qtype)
        assert base64.urlsafe_b64encode(wire).rstrip(b"=").decode() == encoded
        if rig.WINE:
            # WinHTTP, on Windows too, keeps HTTP/1.1 connections open with
            # this field of its own.
            assert request.header("Connection") == "Keep-Alive"
            assert sorted(request.header_names()) == ["accept", "connection", "host"]
        else:
            assert sorted(request.header_names()) == ["accept", "host"]
        assert request.header("Host") == authority
        assert request.header("Accept") == "application/dns-message"


def test_redirects_are_followed_up_to_ten(doh):
    def script(request):
        if request.path == "/dns-query":
            return reply(302, headers=[("Location", "/moved?dns=" + request.params["dns"][0])])
        return shop_answer(request)

    server = doh(script)
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    assert outcome.lines[4] == f"IP:\t{SHOP_IP}"
    for qtype in (servers.TYPE_A, servers.TYPE_HTTPS):
        assert [r.path for r in server.requests_of(qtype)] == ["/dns-query", "/moved"]


def again(request):
    """A redirect to /again that keeps the query, so that each request tells its lookup."""
    return reply(302, headers=[("Location", "/again?dns=" + request.params["dns"][0])])


def test_redirect_loop_ends_after_ten(doh):
    server = doh(again)
    line = critical_line(rig.run(f"+{server.url()}", "shop.sample.test"))
    assert line == LOOKUP_FAILED + f"requesting {server.url()}: stopped after 10 redirects"
    assert len(server.requests_of(servers.TYPE_A)) == 11


@pytest.mark.parametrize("location, cause", [
    # Only https carries DNS queries: a redirect cannot downgrade them to plain text.
    ("http://dns.sample.test/dns-query", 'redirect to unsupported protocol scheme "http"'),
    ("https://[::1/dns-query", 'failed to parse Location header "https://[::1/dns-query": malformed IPv6 address'),
], ids=["to-http", "no-url"])
def test_redirects_that_are_refused(doh, location, cause):
    server = doh(lambda r: reply(302, headers=[("Location", location)]))
    line = critical_line(rig.run(f"+{server.url()}", "shop.sample.test"))
    assert line == LOOKUP_FAILED + f"requesting {server.url()}: {cause}"
    assert len(server.requests_of(servers.TYPE_A)) == 1


def test_the_time_limit_spans_every_redirect(doh):
    # Each answer alone comes within the 2 s limit, the two together do not.
    def slow_redirect(request):
        time.sleep(1.5)
        return again(request)

    server = doh(slow_redirect)
    url = server.url()
    outcome = rig.run(f"+{url}", "shop.sample.test")
    line = critical_line(outcome)
    assert line.startswith(LOOKUP_FAILED + f"requesting {url}: ")
    assert outcome.lines[-3].startswith(f"ERROR response received addr={url} proto=tcp ")
    assert [r.path for r in server.requests_of(servers.TYPE_A)] == ["/dns-query", "/again"]


def test_unresolvable_server_name(resolv):
    # Nothing answers name queries here, and the host table does not know the name.
    resolv.write_resolv(["127.0.0.9"])
    outcome = rig.run("+nowhere.sample.test", "shop.sample.test")
    line = critical_line(outcome)
    if rig.WINE:
        # WinHTTP takes no addresses: the name is resolved by WinHTTP as it
        # connects, and its failure is the request's.
        assert line.startswith(LOOKUP_FAILED + "requesting https://nowhere.sample.test:443/dns-query: ")
        assert "resolv" in line[len(LOOKUP_FAILED):].lower(), line
    else:
        assert line.startswith(LOOKUP_FAILED + "failed to init http client: initializing http transport: "
                               "bootstrapping https://nowhere.sample.test:443/dns-query: "
                               'dialing "nowhere.sample.test:443": resolving hostname: ')
    assert not any(l.startswith("ERROR") for l in outcome.lines)  # a failed resolution is no time-out


def test_failed_rebuild_is_deferred(doh, hosts, resolv):
    """After a failure the client is rebuilt at once; here the server's name is
    gone by then, so both errors are shown."""
    resolv.write_resolv(["127.0.0.9"])

    def script(request):
        hosts.write_hosts({k: v for k, v in rig.HOSTS.items() if k != "dns.sample.test"})
        return reply(404)

    server = doh(script)
    url = server.url()
    line = critical_line(rig.run(f"+{url}", "shop.sample.test"))
    if rig.WINE:
        # WinHTTP takes no addresses, so rebuilding the client resolves nothing.
        assert line == LOOKUP_FAILED + f"expected status 200, got 404 from {url}"
        return
    deferred = (f"initializing http transport: bootstrapping {url}: "
                f'dialing \\"dns.sample.test:{server.port}\\": resolving hostname: ')
    assert line.startswith(LOOKUP_FAILED + f'returned: "expected status 200, got 404 from {url}", '
                           f'deferred: "{deferred}')
    assert line.endswith('"')


NGINX_CONF = """\
daemon off;
master_process off;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{}}
http {{
  log_format seen '$server_protocol $http_host $connection';
  access_log {dir}/access.log seen;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  server {{
    listen 127.0.0.2:443 ssl http2;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    location / {{ return 404; }}
  }}
}}
"""


def test_http2_authority_names_443(certificate, hosts, tmp_path):
    if rig.WINE:
        pytest.skip(rig.WINE_HTTP1_ONLY)
    # libcurl leaves the default port out of the authority unless told; the
    # server must see the same authority over HTTP/2 as over HTTP/1.1.
    hosts.write_hosts({**rig.HOSTS, "dns.sample.test": "127.0.0.2"})
    conf = tmp_path / "nginx.conf"
    conf.write_text(NGINX_CONF.format(dir=tmp_path, cert=certificate[0], key=certificate[1]))
    nginx = subprocess.Popen(["nginx", "-c", str(conf), "-e", str(tmp_path / "error.log")],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        rig.wait_for_port(443, host="127.0.0.2")
        line = critical_line(rig.run("+dns.sample.test", "shop.sample.test"))
        assert line == LOOKUP_FAILED + "expected status 200, got 404 from https://dns.sample.test:443/dns-query"
        deadline = time.monotonic() + 5
        log = tmp_path / "access.log"
        while not (log.exists() and log.read_text()) and time.monotonic() < deadline:
            time.sleep(0.05)
        # The address query, and the HTTPS query when it got there before the
        # run ended: two streams of one connection.
        seen = [line.rsplit(" ", 1) for line in log.read_text().splitlines()]
        assert {request for request, _ in seen} == {"HTTP/2.0 dns.sample.test:443"}
        assert 1 <= len(seen) <= 2 and len({connection for _, connection in seen}) == 1
    finally:
        nginx.terminate()
        nginx.wait(timeout=10)


def test_a_failed_https_query_names_the_server_as_the_resolver_line_does(doh):
    def script(request):
        query = request.query()
        if query.qtype == servers.TYPE_HTTPS:
            return reply(200, servers.answer(query, msg_id=0, rcode=2))
        return shop_answer(request)
    server = doh(script)
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    assert critical_line(outcome) == (f"Critical error: can't finish DNS lookup with HTTPS RRTYPE: "
                                      f"{server.url()} answered SERVFAIL")
    assert outcome.lines[:-2] == ["", f"DNS:\t{server.url()}", "", "URL:\tshop.sample.test", f"IP:\t{SHOP_IP}"]
