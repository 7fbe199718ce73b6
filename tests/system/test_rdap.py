"""The RDAP half of a run as a user sees it: `quillfern shop.sample.test` end
to end, the address from the namespace's resolver and the record from nginx
as rdap.arin.net (the default bootstrap service) and rdap.sample.test (the
registry it sends to)."""

import base64
import socket
import time

import pytest

import dohserver
import rig
from rdapservers import ARIN, PROXY_CREDENTIALS
from rdapservers import authenticating_proxy, connect_proxy, make_proxy, nginx, rdap_servers  # noqa: F401 (fixtures)

BOOTSTRAP_URL = "https://rdap.arin.net/bootstrap/ip/198.51.100.7"
TO_REGISTRY = "return 302 https://rdap.sample.test/rdap/ip/$ip;"
USER_AGENT = "Quillfern/1.3"


def dns_half(ip="198.51.100.7"):
    return ["", "DNS:\t127.0.0.1:53 (system)", "", "URL:\tshop.sample.test", f"IP:\t{ip}",
            "HTTPv:\t[h3 h2]", "ECH:\tYES", "ECH config:\tdns.sample.test (id 7, X25519, HKDF-SHA256/AES-128-GCM)",
            ""]


def report(source, registration):
    """The report of network.json, shaped as ARIN sends a record: cidr0, and
    the abuse contact nested in the registrant."""
    return [f"Whois record source: {source}", "",
            "Handle:\t\tNET-198-51-100-0-1",
            "Name:\t\tLANTERN-NET-7",
            "Net Type:\tDIRECT ASSIGNMENT",
            "Country:\tZZ",
            f"Registration:\t{registration}",
            "Range:\t\t198.51.100.0 - 198.51.100.255",
            "CIDR:\t\t198.51.100.0/24",
            "Parent:\t\tNET-198-0-0-0-0",
            "Status:\t\tactive",
            "Abuse:\t\tabuse@lantern.sample.test",
            "Entity 0:",
            "\tHandle:\t\tLNT-42",
            "\tFull Name:\tLantern Hosting",
            "\tOrganization:\t[Lantern Hosting Network Operations]",
            "\tRoles:\t\tregistrant",
            # An abuse entity whose card has no property list: no contact.
            "Entity 1:",
            "\tRoles:\t\tabuse",
            "Entity 2:",
            "\tHandle:\t\tLAD-7-ARIN",
            "\tFull Name:\tLantern Abuse Desk",
            "\tRoles:\t\tabuse",
            "\tEmail:\t\tabuse@lantern.sample.test",
            "\tPhone:\t\t+1-555-0100",
            "\tWithin:\t\tLNT-42",
            ""]


def succeeded(outcome):
    assert outcome.code == 0, outcome.err
    end = len(dns_half())
    assert outcome.lines[:end] == dns_half(), outcome.err
    return outcome.lines[end:]


def whois_failed(outcome):
    """The cause after "can't finish whois request: " in the one critical-error line."""
    assert outcome.code == 1, outcome.err
    end = len(dns_half())
    assert outcome.lines[:end] == dns_half(), outcome.err
    assert len(outcome.lines) == end + 2 and outcome.lines[end + 1] == "", outcome.err
    prefix = "Critical error: can't finish whois request: "
    assert outcome.lines[end].startswith(prefix), outcome.err
    return outcome.lines[end][len(prefix):]


def reported_or_failed(outcome, failure):
    """The whole report from rdap.sample.test when `failure` is None, else
    exactly that whois failure."""
    if failure is None:
        assert succeeded(outcome) == report("rdap.sample.test", f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")
    else:
        assert whois_failed(outcome) == failure


def test_the_bootstrap_redirect_to_the_registry(unbound, nginx):
    servers = nginx(TO_REGISTRY)
    # The date carries -05:00: 21:20:31 UTC, 22:20:31 in Berlin in November.
    outcome = rig.run("shop.sample.test", env={"TZ": "Europe/Berlin"})
    assert succeeded(outcome) == report("rdap.sample.test", " 5 Nov 2019 22:20:31 CET")

    bootstrap, registry = servers.requests()
    assert (bootstrap.host, bootstrap.uri, bootstrap.status) == ("rdap.arin.net", "/bootstrap/ip/198.51.100.7", 302)
    assert (registry.host, registry.uri, registry.status) == ("rdap.sample.test", "/rdap/ip/198.51.100.7", 200)
    assert bootstrap.referer == ""
    assert registry.referer == BOOTSTRAP_URL
    for request in (bootstrap, registry):
        assert request.method == "GET"
        assert request.protocol == ("HTTP/1.1" if rig.WINE else "HTTP/2.0")  # rig.WINE_HTTP1_ONLY
        assert request.accept_encoding == "gzip"
        # RFC 7480 section 4.2.
        assert request.accept == "application/rdap+json, application/json"
        assert request.cookie == ""
        assert request.user_agent == USER_AGENT
    # The record came compressed and was read as plain JSON.
    assert registry.content_encoding == "gzip"


def test_a_record_shaped_as_ripe_sends_it(unbound, nginx):
    # Each address with "/32" after it, a range that is no single prefix, the
    # abuse contact a top-level entity.
    nginx("return 302 https://rdap.sample.test/ripe/ip/$ip;")
    outcome = rig.run("shop.sample.test", env={"TZ": "Europe/Berlin"})
    assert succeeded(outcome) == [
        "Whois record source: rdap.sample.test", "",
        "Handle:\t\t198.51.100.0 - 198.51.101.127",
        "Name:\t\tLANTERN-NET-7",
        "Net Type:\tASSIGNED PA",
        "Country:\tZZ",
        "Registration:\t 5 Nov 2019 17:20:31 CET",
        "Range:\t\t198.51.100.0 - 198.51.101.127",
        "CIDR:\t\t198.51.100.0/24, 198.51.101.0/25",
        "Parent:\t\t198.51.0.0 - 198.51.255.255",
        "Status:\t\tactive",
        "Abuse:\t\tabuse@lantern.sample.test",
        "Entity 0:",
        "\tHandle:\t\tORG-LH7-RIPE",
        "\tFull Name:\tLantern Hosting",
        "\tRoles:\t\tregistrant",
        "Entity 1:",
        "\tHandle:\t\tLH7-RIPE",
        "\tFull Name:\tLantern Hostmaster",
        "\tRoles:\t\tadministrative, technical",
        "\tPhone:\t\t+1 555 0101",
        "Entity 2:",
        "\tHandle:\t\tAR7-RIPE",
        "\tFull Name:\tAbuse-C Role",
        "\tRoles:\t\tabuse",
        "\tEmail:\t\tabuse@lantern.sample.test",
        "Entity 3:",
        "\tHandle:\t\tLANTERN-MNT",
        "\tRoles:\t\tregistrant",
        "\tWithin:\t\tLH7-RIPE",
        ""]


@pytest.mark.parametrize("bootstrap, source, protocol, referer", [
    # The source is the host that the Location names, without its port.
    ("return 302 https://rdap.sample.test:8443/rdap/ip/$ip;", "rdap.sample.test", "HTTP/2.0", BOOTSTRAP_URL),
    # From https to http the redirect is followed, without a Referer.
    ("return 302 http://rdap.sample.test/rdap/ip/$ip;", "rdap.sample.test", "HTTP/1.1", ""),
    # A relative Location is resolved against the bootstrap URL.
    ("return 302 ../../rdap/ip/$ip;", "rdap.arin.net", "HTTP/2.0", BOOTSTRAP_URL),
])
def test_where_the_redirect_leads(unbound, nginx, bootstrap, source, protocol, referer):
    servers = nginx(bootstrap)
    outcome = rig.run("shop.sample.test")
    assert succeeded(outcome) == report(source, f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")
    registry = servers.requests()[-1]
    if rig.WINE:
        protocol = "HTTP/1.1"  # rig.WINE_HTTP1_ONLY
    assert (registry.uri, registry.protocol, registry.referer) == ("/rdap/ip/198.51.100.7", protocol, referer)


def test_an_answer_without_redirect_comes_from_the_bootstrap_service(unbound, nginx):
    servers = nginx("try_files /network.json =404;")
    outcome = rig.run("shop.sample.test")
    assert succeeded(outcome) == report("rdap.arin.net", f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")
    assert [r.host for r in servers.requests()] == ["rdap.arin.net"]


def test_the_ipv6_address_is_asked_for_with_its_colons(unbound, nginx):
    servers = nginx(TO_REGISTRY)
    outcome = rig.run("+6", "shop.sample.test")
    assert outcome.code == 0, outcome.err
    assert outcome.lines[:9] == dns_half("2001:db8::7")
    assert outcome.lines[9:] == report("rdap.sample.test", f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")
    assert [r.uri for r in servers.requests()] == ["/bootstrap/ip/2001:db8::7", "/rdap/ip/2001:db8::7"]


@pytest.mark.parametrize("tz", ["Foo", ":Foo/Bar", ""])
def test_a_zone_setting_that_names_no_zone_gives_utc(unbound, nginx, tz):
    # The C library keeps UTC for such a TZ but names it after the setting
    # ("Foo"); the registration shows UTC under its own name. Wine turns the
    # same UTC into Greenwich Standard Time, as it does for TZ=UTC.
    nginx(TO_REGISTRY)
    outcome = rig.run("shop.sample.test", env={"TZ": tz})
    assert succeeded(outcome) == report("rdap.sample.test", f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")


# /hop/N/ on the registry redirects N more times; the bootstrap answer is one.
@pytest.mark.parametrize("hops, failure", [
    (8, None),
    (9, 'can\'t get proper response from whois: Get "https://rdap.sample.test/hop/0/ip/198.51.100.7": '
        'stopped after 10 redirects'),
])
def test_at_most_ten_requests(unbound, nginx, hops, failure):
    servers = nginx(f"return 302 https://rdap.sample.test/hop/{hops}/ip/$ip;")
    reported_or_failed(rig.run("shop.sample.test"), failure)
    requests = servers.requests()
    assert len(requests) == 10
    # Each request names the one before it.
    assert [r.referer for r in requests[1:]] == [f"https://{r.host}{r.uri}" for r in requests[:-1]]


@pytest.mark.parametrize("path, status, cause", [
    # A redirect status without a Location is the final answer.
    ("no-location", 302, "response body is empty"),
    # An error status is an error, with the RDAP error object's text.
    ("error-object", 404, "rdap.sample.test answered 404 Not Found: Not Found: the network is not in this "
                          "registry try another"),
    # Server text reaches the terminal with its control characters escaped.
    ("hostile-error-object", 451, "rdap.sample.test answered 451 Unavailable For Legal Reasons: "
                                  "Gone\\x1b[2J: line\\nCritical error: forged"),
    ("html-500", 500, "rdap.sample.test answered 500 Internal Server Error"),
    # One member of the wrong kind spoils the record.
    ("kind", 200, "can't unmarshal json: cannot unmarshal number into whoisRecord.Handle of type string"),
    # The header comes at once, the body at 512 bytes a second: the time
    # limit of 4 s passes while it is read.
    ("slow", 200, "can't read response body: the time limit of 4s passed while the body was read"),
    # A few kilobytes of gzip that inflate to 17 MiB must not be kept.
    ("huge", 200, "can't read response body: the body is larger than 16 MiB"),
])
def test_answers_that_give_no_record(unbound, nginx, path, status, cause):
    servers = nginx(f"return 302 https://rdap.sample.test/{path}/ip/$ip;")
    assert whois_failed(rig.run("shop.sample.test")) == cause
    assert servers.requests()[-1].status == status


# gzip that the registry made itself, sent as it is: a body that ends inside
# its gzip stream or lacks its 8-octet trailer (CRC-32, ISIZE) is damaged,
# however much of the record it holds.
@pytest.mark.parametrize("form, cause", [
    ("whole", None),
    # RFC 1952 section 2.2: a body may hold several members, read in turn.
    ("two-members", None),
    ("cut", "can't read response body: damaged gzip body: the body ends inside the gzip stream"),
    ("no-trailer", "can't read response body: damaged gzip body: the body ends inside the gzip stream"),
])
def test_a_gzip_body_must_be_whole(unbound, nginx, form, cause):
    servers = nginx(f"return 302 https://rdap.sample.test/gzip/{form}/ip/$ip;")
    reported_or_failed(rig.run("shop.sample.test"), cause)
    registry = servers.requests()[-1]
    assert (registry.uri, registry.status, registry.content_encoding) == (f"/gzip/{form}/ip/198.51.100.7", 200, "gzip")


def test_a_location_that_is_no_url_fails_the_request(unbound, nginx):
    servers = nginx('return 302 "https://[2001:db8::7/ip/$ip";')
    assert whois_failed(rig.run("shop.sample.test")) == (
        f'can\'t get proper response from whois: Get "{BOOTSTRAP_URL}": '
        'failed to parse Location header "https://[2001:db8::7/ip/198.51.100.7": malformed IPv6 address')
    assert len(servers.requests()) == 1


def test_a_null_body_is_an_empty_record(unbound, nginx):
    nginx("return 302 https://rdap.sample.test/null/ip/$ip;")
    assert succeeded(rig.run("shop.sample.test")) == ["Whois record source: rdap.sample.test", "", ""]


@pytest.mark.parametrize("certificate, reason", [
    ("self-signed", "SSL certificate problem: self-signed certificate"),
    ("wrong-name", "SSL: no alternative certificate subject name matches target host name 'rdap.arin.net'"),
    ("expired", "SSL certificate problem: certificate has expired"),
])
def test_a_refused_certificate_reads_as_its_reason(unbound, nginx, certificate, reason):
    servers = nginx(TO_REGISTRY, certificate=certificate)
    cause = whois_failed(rig.run("shop.sample.test"))
    if rig.WINE:
        # Windows names each reason in these words, but for a self-signed
        # server, which it reads as an unknown issuer ("SSL certificate
        # problem: unable to get local issuer certificate"). Wine cannot show
        # any, as its schannel ends the handshake with the one generic error
        # and gives WinHTTP no reason. The words that each of WinHTTP's reasons
        # becomes are checked by the unit test of that mapping
        # (WindowsErrorText in tests/unit/WindowsTextTest.cpp), on both builds.
        reason = rig.WINE_HANDSHAKE_FAILURE
    assert cause == f'can\'t get proper response from whois: Get "{BOOTSTRAP_URL}": {reason}'
    assert servers.requests() == []


def test_a_trust_store_without_hashed_links_is_read_from_its_bundle(unbound, nginx, bundle_only):
    nginx(TO_REGISTRY)
    assert succeeded(rig.run("shop.sample.test")) == report("rdap.sample.test", f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")


@pytest.mark.parametrize("accepted", [True, False], ids=["accepted", "never-accepted"])
def test_a_server_that_never_answers(unbound, rdap_servers, accepted):
    # The connection is accepted by the kernel and then nothing comes; or the
    # listener's queue is full, the kernel drops the request to connect, and
    # the connection is never made. The time limit ends the request either
    # way, whatever the stack's own limits for a connection or a handshake.
    with socket.create_server((ARIN, 443), backlog=0) as listener:
        queued = None if accepted else socket.create_connection(listener.getsockname())
        try:
            cause = whois_failed(rig.run("shop.sample.test"))
        finally:
            if queued:
                queued.close()
    assert cause == (f'can\'t get proper response from whois: Get "{BOOTSTRAP_URL}": '
                     "the time limit of 4s passed before the answer's header")


def test_the_time_limit_spans_every_redirect(unbound, rdap_servers):
    # Each answer alone comes well within 4 s, the two together do not: the
    # second request gets only what the first one left.
    def slow_redirect(request):
        time.sleep(2.5)
        return dohserver.reply(302, headers=[("Location", "https://rdap.arin.net/again")])

    cert, key = rdap_servers.certs["trusted"]
    server = dohserver.ScriptedDoh(slow_redirect, cert, key, host=ARIN, port=443)
    try:
        cause = whois_failed(rig.run("shop.sample.test"))
    finally:
        server.stop()
    assert cause == ('can\'t get proper response from whois: Get "https://rdap.arin.net/again": '
                     "the time limit of 4s passed before the answer's header")
    assert [r.path for r in server.requests] == ["/bootstrap/ip/198.51.100.7", "/again"]


@pytest.mark.parametrize("variable, no_proxy, tunnels", [
    ("HTTPS_PROXY", None, ["CONNECT rdap.arin.net:443", "CONNECT rdap.sample.test:443"]),
    ("https_proxy", None, ["CONNECT rdap.arin.net:443", "CONNECT rdap.sample.test:443"]),
    # The bootstrap service is reached directly, the registry still through the proxy.
    ("HTTPS_PROXY", {"NO_PROXY": "rdap.arin.net"}, ["CONNECT rdap.sample.test:443"]),
    ("https_proxy", {"no_proxy": "rdap.arin.net"}, ["CONNECT rdap.sample.test:443"]),
    ("HTTPS_PROXY", {"NO_PROXY": "localhost, .arin.net, sample.test"}, []),
    ("https_proxy", {"no_proxy": "localhost, .arin.net, sample.test"}, []),
    # An http proxy variable is not for https URLs.
    ("HTTP_PROXY", None, []),
])
def test_proxies_from_the_environment(unbound, nginx, connect_proxy, variable, no_proxy, tunnels):
    if rig.WINE and len(tunnels) > 1:
        pytest.skip("Wine's WinHTTP sends the request to the second host through the tunnel to the first: "
                    "it keeps connections by the proxy, where Windows keeps them by the host")
    # Under Wine the lower-case rows tell nothing of their own: Windows reads
    # environment names without regard to case, so https_proxy is HTTPS_PROXY
    # there. They check the lower-case names on Linux.
    servers = nginx(TO_REGISTRY)
    outcome = rig.run("shop.sample.test", env={variable: connect_proxy.url, **(no_proxy or {})})
    assert succeeded(outcome) == report("rdap.sample.test", f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")
    assert connect_proxy.targets == tunnels
    assert len(servers.requests()) == 2


@pytest.mark.parametrize("userinfo", [
    "proxy%20user:p%40ss:word",
    # Refused: the proxy's answer is told, never the password.
    "proxy%20user:p%40ss:wrong",
    "",
])
def test_a_proxy_that_demands_credentials(unbound, nginx, authenticating_proxy, userinfo):
    servers = nginx(TO_REGISTRY)
    proxy = authenticating_proxy.url.replace("//", f"//{userinfo}@" if userinfo else "//")
    outcome = rig.run("shop.sample.test", env={"HTTPS_PROXY": proxy, "NO_PROXY": "rdap.arin.net"})
    assert "p@ss" not in outcome.err and "p%40ss" not in outcome.err
    if rig.WINE:
        # Wine's WinHTTP (8.0) sends no credentials with a CONNECT and reads
        # past its refusal into the TLS handshake, where Windows answers the
        # challenge and tells a final refusal as a 407 answer.
        assert set(authenticating_proxy.authorizations) == {""}
        assert whois_failed(outcome).endswith(rig.WINE_HANDSHAKE_FAILURE)
        return
    basic = "Basic " + base64.b64encode(PROXY_CREDENTIALS.encode()).decode()
    if userinfo == "proxy%20user:p%40ss:word":
        assert succeeded(outcome) == report("rdap.sample.test", f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")
        assert authenticating_proxy.authorizations[-1] == basic
        assert authenticating_proxy.targets[-1] == "CONNECT rdap.sample.test:443"
        assert len(servers.requests()) == 2
        return
    assert whois_failed(outcome) == ('can\'t get proper response from whois: '
                                     'Get "https://rdap.sample.test/rdap/ip/198.51.100.7": '
                                     "CONNECT tunnel failed, response 407")
    assert basic not in authenticating_proxy.authorizations
    assert len(servers.requests()) == 1


@pytest.mark.parametrize("schemes", [["NTLM"], ["Negotiate", "NTLM"]], ids=["ntlm", "negotiate-and-ntlm"])
def test_a_proxy_that_asks_for_the_windows_logon(unbound, nginx, make_proxy, schemes):
    # The threat: the user's Windows logon given to a proxy named by its
    # address, for which no automatic-logon level holds. Only a Basic
    # challenge is answered: this one is the proxy's final answer.
    servers = nginx(TO_REGISTRY)
    proxy = make_proxy(credentials=PROXY_CREDENTIALS, schemes=schemes)
    url = proxy.url.replace("//", "//proxy%20user:p%40ss:word@")
    outcome = rig.run("shop.sample.test", env={"HTTPS_PROXY": url, "NO_PROXY": "rdap.arin.net"})
    cause = whois_failed(outcome)
    # One request, and no answer to its challenge. libcurl sends the URL's
    # Basic credentials with the first request, unasked; WinHTTP gives them
    # only in answer to a Basic challenge.
    basic = "Basic " + base64.b64encode(PROXY_CREDENTIALS.encode()).decode()
    assert proxy.authorizations == ([""] if rig.WINE else [basic])
    assert len(servers.requests()) == 1
    if rig.WINE:
        # Wine's WinHTTP (8.0) reads past the refusal of a CONNECT into the
        # TLS handshake.
        assert cause.endswith(rig.WINE_HANDSHAKE_FAILURE)
        return
    assert cause == ('can\'t get proper response from whois: Get "https://rdap.sample.test/rdap/ip/198.51.100.7": '
                     "CONNECT tunnel failed, response 407")


@pytest.mark.parametrize("refusal", [
    "HTTP/1.1 502 Bad Gateway\r\n",
    "HTTP/1.1 403 Forbidden\r\n",
    # Followed as the server's redirect, this would fetch the record from
    # rdap.arin.net and the lookup would succeed.
    "HTTP/1.1 302 Found\r\nLocation: https://rdap.arin.net/rdap/ip/198.51.100.7\r\n",
], ids=["502", "403", "302"])
def test_a_proxy_that_refuses_the_tunnel(unbound, nginx, make_proxy, refusal):
    # The refusal is the proxy's: the request fails as it failed to connect,
    # and nothing of the proxy's answer is taken for the server's.
    servers = nginx(TO_REGISTRY)
    proxy = make_proxy(refusal=refusal)
    outcome = rig.run("shop.sample.test", env={"HTTPS_PROXY": proxy.url, "NO_PROXY": "rdap.arin.net"})
    cause = whois_failed(outcome)
    assert proxy.targets == ["CONNECT rdap.sample.test:443"]
    assert [r.uri for r in servers.requests()] == ["/bootstrap/ip/198.51.100.7"]
    if rig.WINE:
        # Wine's WinHTTP (8.0) reads past the refusal of a CONNECT into the
        # TLS handshake.
        assert cause.endswith(rig.WINE_HANDSHAKE_FAILURE)
        return
    assert cause == ('can\'t get proper response from whois: Get "https://rdap.sample.test/rdap/ip/198.51.100.7": '
                     f"CONNECT tunnel failed, response {refusal[9:12]}")


def test_a_server_that_asks_for_a_client_certificate(unbound, nginx):
    # A server, or a box on the way that inspects TLS, may ask for a client
    # certificate that it does not require: the program has none, says so,
    # and goes on.
    servers = nginx(TO_REGISTRY, client_certificate=True)
    outcome = rig.run("shop.sample.test")
    assert succeeded(outcome) == report("rdap.sample.test", f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")
    assert len(servers.requests()) == 2


@pytest.mark.parametrize("variable", ["HTTP_PROXY", "http_proxy"])
def test_a_plain_http_request_through_a_proxy_that_demands_credentials(unbound, nginx, authenticating_proxy,
                                                                       variable):
    # The registry's http URL goes through the http proxy, which answers 407
    # until the credentials of its URL come; the bootstrap's https one goes
    # direct. Under Wine http_proxy is HTTP_PROXY, as Windows reads
    # environment names without regard to case.
    servers = nginx("return 302 http://rdap.sample.test/rdap/ip/$ip;")
    proxy = authenticating_proxy.url.replace("//", "//proxy%20user:p%40ss:word@")
    outcome = rig.run("shop.sample.test", env={variable: proxy})
    assert succeeded(outcome) == report("rdap.sample.test", f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")
    basic = "Basic " + base64.b64encode(PROXY_CREDENTIALS.encode()).decode()
    assert authenticating_proxy.authorizations[-1] == basic
    # WinHTTP writes the default port into the request target; both forms
    # name the same resource (RFC 9110 section 4.2.3).
    assert authenticating_proxy.targets[-1].replace(":80/", "/") == "GET http://rdap.sample.test/rdap/ip/198.51.100.7"
    assert len(servers.requests()) == 2


def test_proxy_credentials_outside_ascii(unbound, nginx, make_proxy):
    # The user and password stand in the variable as they are, not escaped.
    # Windows keeps the environment in UTF-16; its C library's copy in the
    # ANSI code page would turn them into other bytes, or into "?".
    credentials = "us\u00e9r:p\u00e4ss\u0151"
    proxy = make_proxy(credentials=credentials)
    servers = nginx("return 302 http://rdap.sample.test/rdap/ip/$ip;")
    outcome = rig.run("shop.sample.test", env={"HTTP_PROXY": proxy.url.replace("//", f"//{credentials}@")})
    assert succeeded(outcome) == report("rdap.sample.test", f" 5 Nov 2019 21:20:31 {rig.UTC_NAME}")
    assert proxy.authorizations[-1] == "Basic " + base64.b64encode(credentials.encode()).decode()
    assert len(servers.requests()) == 2
