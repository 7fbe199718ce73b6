"""Servers that answer with hostile bytes: plain DNS, DNS over HTTPS and RDAP.

Whatever a server sends, a run ends with its report or with one critical-error
line, never with a crash, a hang past its time limits or unbounded memory. No
case measures speed: each run must end before the rig's subprocess time-out,
far beyond the program's own limits (2 s per DNS step, 4 s for the RDAP
query), and that alone shows that nothing hangs.

Hostile answers that other modules already cover, and that are not repeated
here:
- test_dns.py: a datagram shorter than a header, answers with another ID, a bad
  question section, a TCP stream that ends before its length prefix
  (test_a_tcp_stream_that_ends_early_is_tried_again);
- test_doh.py: a body over 65,535 octets with its length announced
  (test_bad_answers[body-65536], [body-megabyte]), headers that never come
  and a body that stops half-way (test_time_out_writes_the_diagnostic_line),
  redirects in a loop (test_redirect_loop_ends_after_ten), an HTML page with
  control characters;
- test_rdap.py: a gzip body that inflates past 16 MiB and a body that trickles
  past the time limit (test_answers_that_give_no_record[huge], [slow]), an
  error object with control characters, a server that never answers.
"""

import gzip
import json
import struct
import threading
import time

import pytest

import dohserver
import rig
import servers
from dohserver import Stream, reply
from rdapservers import ARIN, SAMPLE, rdap_servers  # noqa: F401 (fixture)
from servers import FLAG_QR, FLAG_RD, FLAG_TC, HOLD, TYPE_A, TYPE_HTTPS, Raw, answer, unbound  # noqa: F401

LOOKUP = "Critical error: can't finish DNS lookup: can't resolve 'shop.sample.test': "
HTTPS_LOOKUP = "Critical error: can't finish DNS lookup with HTTPS RRTYPE: can't resolve 'shop.sample.test': "
TYPE_PRIVATE = 0xFF00  # RFC 6895 section 3.1: private use, opaque to the program
HEADER_SIZE = 12


def ended_with(outcome, line):
    """A run that ended in exactly this one critical-error line, status 1."""
    assert outcome.code == 1, outcome.err
    assert outcome.lines[-2:] == [line, ""], outcome.err
    assert sum(l.startswith("Critical error:") for l in outcome.lines) == 1, outcome.err
    return outcome.lines[:-2]


# --- Plain DNS -------------------------------------------------------------------

def header(query, qdcount=1, ancount=1, flags=FLAG_QR | FLAG_RD):
    return struct.pack("!HHHHHH", query.id, flags, qdcount, ancount, 0, 0)


def pointer(offset):
    return struct.pack("!H", 0xC000 | offset)


def a_data(address="192.0.2.77"):
    """Type A, class IN, TTL 60, four octets of address."""
    return struct.pack("!HHIH", TYPE_A, 1, 60, 4) + bytes(int(part) for part in address.split("."))


# Answers to the address query whose names or counts lead the decoder astray.
# Each builder gets the query and returns the whole message.
def self_pointer(query):
    at = HEADER_SIZE + len(query.question)
    return header(query) + query.question + pointer(at) + a_data()  # the owner name points at itself


def label_then_pointer_back(query):
    at = HEADER_SIZE + len(query.question)
    return header(query) + query.question + b"\x04loop" + pointer(at) + a_data()


def pointer_past_the_end(query):
    return header(query) + query.question + pointer(0x3FFF) + a_data()


def pointer_just_past_the_end(query):
    message = header(query) + query.question + pointer(0) + a_data()
    at = HEADER_SIZE + len(query.question)
    return message[:at] + pointer(len(message)) + message[at + 2:]


def more_answers_than_sent(query):
    return header(query, ancount=5) + query.question + servers.a(query.name, "192.0.2.77")


def more_questions_than_sent(query):
    return header(query, qdcount=0xFFFF, ancount=0) + query.question


def a_record_cut_in_its_data(query):
    return (header(query) + query.question + servers.a(query.name, "192.0.2.77"))[:-2]


@pytest.mark.parametrize("build, cause", [
    (self_pointer, "dns: pointer loop"),
    (label_then_pointer_back, "dns: pointer loop"),
    (pointer_past_the_end, "dns: bad pointer"),
    (pointer_just_past_the_end, "dns: bad pointer"),
    # Counts promise more than the message holds: nothing is reserved from them.
    (more_answers_than_sent, "dns: overflow unpacking name"),
    (more_questions_than_sent, "dns: overflow unpacking name"),
    (a_record_cut_in_its_data, "dns: overflow unpacking rdata"),
], ids=lambda v: getattr(v, "__name__", None))
def test_a_message_that_does_not_decode(scripted, build, cause):
    server = scripted(lambda query, transport: [build(query)])
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    head = ended_with(outcome, LOOKUP + f"exchanging with {server.address} over udp: {cause}")
    assert head == ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test"]
    # A message that does not decode is no network failure: it is not asked again.
    assert server.transports(TYPE_A) == ["udp"]


def test_a_flood_of_answers_with_another_id(scripted):
    # Datagrams that keep coming, none of them the answer: the attempt still
    # ends at its time limit, not when the flood stops. (A flood only outruns
    # a slow build; SocketTest_posix.cpp pins the deadline check itself.)
    def script(query, transport):
        wrong = answer(query, [servers.a(query.name, "192.0.2.1")], msg_id=query.id ^ 0x5A5A)
        while True:
            yield wrong
    server = scripted(script)
    outcome = rig.run(f"+{server.address}", "shop.sample.test", timeout=30)
    cause = f"exchanging with {server.address} over udp: read udp {server.address}: i/o timeout"
    head = ended_with(outcome, LOOKUP + cause)
    assert head[-1] == f'ERROR response received addr={server.address} proto=udp status="{cause}"'


def truncated_over_udp(tcp_answer):
    """A script that answers the address query with TC set over UDP and
    `tcp_answer(query)` over TCP, and the HTTPS query plainly."""
    def script(query, transport):
        if query.qtype != TYPE_A:
            return [answer(query)]
        if transport == "udp":
            return [answer(query, flags=FLAG_QR | FLAG_RD | FLAG_TC)]
        return tcp_answer(query)
    return script


def framed(message):
    return struct.pack("!H", len(message)) + message


def good_answer(query):
    return answer(query, [servers.a(query.name, "192.0.2.77")])


@pytest.mark.parametrize("cut, cause, transports", [
    # The stream ends inside the frame: a network failure, asked once more.
    (lambda q: [Raw(framed(good_answer(q))[:1])], "read tcp {address}: unexpected end of stream", 2),
    (lambda q: [Raw(framed(good_answer(q))[:20])], "read tcp {address}: unexpected end of stream", 2),
    (lambda q: [Raw(framed(good_answer(q))[:-1])], "read tcp {address}: unexpected end of stream", 2),
    # A whole frame around a message cut short: it does not decode, and is not asked again.
    (lambda q: [good_answer(q)[:-3]], "dns: overflow unpacking rdata", 1),
], ids=["inside-the-length", "inside-the-header", "last-octet-missing", "message-cut-inside-the-frame"])
def test_a_tcp_answer_cut_short(scripted, cut, cause, transports):
    server = scripted(truncated_over_udp(cut))
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    ended_with(outcome, LOOKUP + f"exchanging with {server.address} over tcp: "
               + cause.format(address=server.address))
    assert server.transports(TYPE_A) == ["udp"] + ["tcp"] * transports


def test_a_tcp_server_that_accepts_and_never_answers(scripted):
    server = scripted(truncated_over_udp(lambda query: HOLD))
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    cause = f"exchanging with {server.address} over tcp: read tcp {server.address}: i/o timeout"
    head = ended_with(outcome, LOOKUP + cause)
    assert head == ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test",
                    f'ERROR response received addr={server.address} proto=tcp status="{cause}"']
    # The silent connection is a time-out, a network failure: one more connection, then the end.
    assert server.transports(TYPE_A) == ["udp", "tcp", "tcp"]


def padded_answer(query, size):
    """A good answer of exactly `size` octets: the A record and an opaque one."""
    message = good_answer(query)
    message = message[:6] + struct.pack("!H", 2) + message[8:]
    padding = size - len(message) - len(servers.record(".", TYPE_PRIVATE, b""))
    return message + servers.record(".", TYPE_PRIVATE, b"\xa5" * padding)


def test_a_tcp_answer_of_the_largest_size_is_used(scripted):
    server = scripted(truncated_over_udp(lambda query: [padded_answer(query, 0xFFFF)]))
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    # Only the DNS half counts here; no RDAP server runs.
    assert outcome.lines[:8] == ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test", "IP:\t192.0.2.77",
                                 "HTTPv:\tnot specified", "ECH:\tNO", ""]
    assert server.transports(TYPE_A) == ["udp", "tcp"]
    assert server.transports(TYPE_HTTPS) == ["udp"]


def svc_param(key, value=b""):
    return struct.pack("!HH", key, len(value)) + value


def https_record(params):
    """An HTTPS record of priority 1, target ".", with these SvcParams as they stand."""
    return struct.pack("!H", 1) + b"\0" + b"".join(params)


ALPN_H2 = svc_param(1, b"\x02h2")
PORT_443 = svc_param(3, struct.pack("!H", 443))


@pytest.mark.parametrize("params, cause", [
    ([PORT_443, ALPN_H2], "dns: svcb: keys not in strictly increasing order"),
    ([ALPN_H2, ALPN_H2], "dns: svcb: duplicate key alpn"),
    ([ALPN_H2, svc_param(0xFFFF)], "dns: svcb: key65535 is reserved"),
    ([ALPN_H2, svc_param(0xFFFF, b"\1\2\3")], "dns: svcb: key65535 is reserved"),
], ids=["out-of-order", "duplicate", "key-65535", "key-65535-with-value"])
def test_an_https_record_the_decoder_refuses(scripted, params, cause):
    def script(query, transport):
        if query.qtype == TYPE_HTTPS:
            return [answer(query, [servers.record(query.name, TYPE_HTTPS, https_record(params))])]
        return [good_answer(query)]
    server = scripted(script)
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    head = ended_with(outcome, HTTPS_LOOKUP + f"exchanging with {server.address} over udp: {cause}")
    # The address line stands; no HTTPS-record line follows.
    assert head == ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test", "IP:\t192.0.2.77"]


def ech_config(public_name, length=None):
    """One ECHConfig of version 0xfe0d (RFC 9849 section 4): config_id 7, an
    X25519 key, HKDF-SHA256 with AES-128-GCM, this public name; `length` in
    place of its own length."""
    contents = (b"\x07" + struct.pack("!HH", 0x0020, 32) + bytes(32) + struct.pack("!HHH", 4, 1, 1) + b"\x00"
                + bytes([len(public_name)]) + public_name + b"\x00\x00")
    return struct.pack("!HH", 0xFE0D, len(contents) if length is None else length) + contents


@pytest.mark.parametrize("config, shown", [
    # A public name is server text: it neither drives the terminal nor starts
    # a line of its own.
    (ech_config(b"cover\x1b[2J\n.example\x9b"),
     "ECH config:\tcover\\x1b[2J\\n.example\\x9b (id 7, X25519, HKDF-SHA256/AES-128-GCM) - skipped by clients: "
     "public name is not a host name"),
    # A length near the top of its range ends the reading; it does not wrap
    # an offset past the end of the list.
    (ech_config(b"cover.example", 0xFFFC), "ECH config:\tmalformed: configuration 1: length 65532 runs past the list"),
], ids=["control-characters", "wrapping-length"])
def test_a_hostile_ech_list(scripted, config, shown):
    ech = struct.pack("!H", len(config)) + config
    def script(query, transport):
        if query.qtype == TYPE_HTTPS:
            record = https_record([ALPN_H2, svc_param(5, ech)])
            return [answer(query, [servers.record(query.name, TYPE_HTTPS, record)])]
        return [good_answer(query)]
    server = scripted(script)
    outcome = rig.run(f"+{server.address}", "shop.sample.test")
    assert outcome.lines[:9] == ["", f"DNS:\t{server.address}", "", "URL:\tshop.sample.test", "IP:\t192.0.2.77",
                                 "HTTPv:\t[h2]", "ECH:\tYES", shown, ""], outcome.err


# --- DNS over HTTPS ------------------------------------------------------------------

@pytest.fixture(scope="module")
def doh_certificate(namespace):
    return namespace.issue("doh-hostile", ["dns.sample.test"])


@pytest.fixture
def doh(doh_certificate):
    started = []

    def start(script):
        server = dohserver.ScriptedDoh(script, *doh_certificate)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


def endless(chunk, pause=0.0):
    while True:
        yield chunk
        if pause:
            time.sleep(pause)


def chunked(chunk):
    """One chunk of a chunked body (RFC 9112 section 7.1)."""
    return f"{len(chunk):x}\r\n".encode() + chunk + b"\r\n"


OK_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\n"


def body_without_end(head, chunk, pause=0.0, spans=None):
    """A script that sends `head`, then `chunk` without end. With `spans`, a
    list of the times at which each chunk was handed over is added to it for
    each answer: the last one is about when the program stopped reading."""
    def script(request):
        times = []
        if spans is not None:
            spans.append(times)

        def chunks():
            yield head
            for piece in endless(chunk, pause):
                times.append(time.monotonic())
                yield piece
        return Stream(chunks())
    return script


@pytest.mark.parametrize("script", [
    body_without_end(OK_HEAD + b"Transfer-Encoding: chunked\r\n\r\n", chunked(b"\0" * 4096)),
    body_without_end(OK_HEAD + b"Connection: close\r\n\r\n", b"\0" * 4096),
], ids=["chunked-flood", "flood-until-close"])
def test_a_body_that_never_ends(doh, script):
    # No length announced: the bound holds while the body streams in.
    server = doh(script)
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    ended_with(outcome, LOOKUP + f"reading {server.url()}: response body is larger than 65535 octets")
    assert len(server.requests_of(TYPE_A)) == 1


def test_a_body_that_trickles_without_end(doh):
    # A little every tenth of a second, never too much and never the end: the
    # time limit of the exchange ends it.
    server = doh(body_without_end(OK_HEAD + b"Transfer-Encoding: chunked\r\n\r\n", chunked(b"\0"), pause=0.1))
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    line = outcome.lines[-2]
    ended_with(outcome, line)
    assert line.startswith(LOOKUP + f"reading {server.url()}: "), outcome.err
    assert outcome.lines[-3] == f'ERROR response received addr={server.url()} proto=tcp status="{line[len(LOOKUP):]}"'


# The bound on an answer's header, interim answers' counted with it. A
# time-out, which a missing bound would end in, follows the same
# "requesting <url>: " with libcurl's "Timeout was reached: ...".
HEADER_BOUND = "answer header too large: more than 65536 bytes"
DNS_STEP_SECONDS = 2


@pytest.mark.parametrize("head, chunk", [
    (OK_HEAD, b"X-Filler: " + b"f" * 1000 + b"\r\n"),
    # Interim answers start the header over each time, without end.
    (b"", b"HTTP/1.1 103 Early Hints\r\nLink: </dns-query>\r\n\r\n"),
], ids=["header-lines", "interim-answers"])
def test_headers_that_never_end(doh, request, head, chunk):
    if rig.WINE:
        pytest.skip({"header-lines": "Wine's WinHTTP bounds neither the size of an answer's header nor the time "
                                     "it takes (Windows: 64 KiB, and the time-out for the whole header)",
                     "interim-answers": "Wine's WinHTTP hands an interim (1xx) answer over as the final one; "
                                        "Windows skips it"}[request.node.callspec.id])
    # The HTTP client's bound on the header ends them, well before the time
    # limit of the DNS step would.
    spans = []
    server = doh(body_without_end(head, chunk, spans=spans))
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    lines = ended_with(outcome, LOOKUP + f"requesting {server.url()}: {HEADER_BOUND}")
    # No time-out: it would have written its diagnostic line.
    assert not any(line.startswith("ERROR response received") for line in lines), outcome.err
    streamed = max(times[-1] - times[0] for times in spans if times)
    assert streamed < DNS_STEP_SECONDS / 2, f"the header streamed for {streamed:.2f} s"
    # A header too large is the server's answer, not a broken connection: the
    # request is not sent again.
    assert len(server.requests_of(TYPE_A)) == 1


def test_a_request_sent_again_reads_a_whole_header_of_its_own(doh):
    # The connection breaks when the A query's header has taken 40 KiB of
    # its 64: the request goes again on a new connection, whose answer's
    # header of 40 KiB is read within the bound, counted afresh.
    if rig.WINE:
        pytest.skip("the count of an answer's header is the libcurl transport's; WinHTTP keeps its own, and "
                    "Wine's takes a header that the connection's end cuts off for a whole one")
    filler = [("X-Filler", "f" * 1000)] * 40
    https_came = threading.Event()

    def script(request):
        query = request.query()
        if query.qtype != TYPE_A:
            https_came.set()
            return reply(200, answer(query, [], msg_id=0))
        whole = reply(200, answer(query, [servers.a(query.name, "192.0.2.77")], msg_id=0), headers=filler)
        if len(server.requests_of(TYPE_A)) > 1:
            return whole
        # Both requests are under way, so that the first one's connection was
        # not its own alone: then it may go again.
        https_came.wait(DNS_STEP_SECONDS)
        return Stream([whole[:whole.index(b"\r\n\r\n")]])
    server = doh(script)
    outcome = rig.run(f"+{server.url()}", "shop.sample.test")
    assert outcome.lines[:5] == ["", f"DNS:\t{server.url()}", "", "URL:\tshop.sample.test", "IP:\t192.0.2.77"], \
        outcome.err
    assert len(server.requests_of(TYPE_A)) == 2


# --- RDAP ------------------------------------------------------------------------------

REGISTRY_URL = "https://rdap.sample.test/rdap/ip/198.51.100.7"
DNS_HALF = ["", "DNS:\t127.0.0.1:53 (system)", "", "URL:\tshop.sample.test", "IP:\t198.51.100.7",
            "HTTPv:\t[h3 h2]", "ECH:\tYES", "ECH config:\tdns.sample.test (id 7, X25519, HKDF-SHA256/AES-128-GCM)",
            ""]


class Registry:
    """The bootstrap service's redirect (rdap.arin.net) to a registry
    (rdap.sample.test) whose answer a test writes; Python servers, HTTP/1.1."""

    def __init__(self, servers_, answer_):
        cert, key = servers_.certs["trusted"]
        self.bootstrap = dohserver.ScriptedDoh(
            lambda r: reply(302, headers=[("Location", REGISTRY_URL)], content_type="text/plain"),
            cert, key, host=ARIN, port=443)
        self.registry = dohserver.ScriptedDoh(lambda r: answer_, *servers_.sample_cert, host=SAMPLE, port=443)

    def stop(self):
        self.bootstrap.stop()
        self.registry.stop()


@pytest.fixture
def registry(unbound, rdap_servers):  # noqa: F811
    """`registry(raw_answer)` starts the two servers for one test."""
    started = []

    def start(answer_):
        started.append(Registry(rdap_servers, answer_))
        return started[-1]

    yield start
    for r in started:
        r.stop()


def rdap_reply(body, headers=()):
    return reply(200, body, content_type="application/rdap+json", headers=headers)


def record_lines(outcome):
    """The RDAP lines of a successful run."""
    assert outcome.code == 0, outcome.err[-3000:]
    end = len(DNS_HALF)
    assert outcome.lines[:end] == DNS_HALF, outcome.err[-3000:]
    assert outcome.lines[end:end + 2] == ["Whois record source: rdap.sample.test", ""]
    assert outcome.lines[-1] == ""
    return outcome.lines[end + 2:-1]


def whois_cause(outcome):
    assert outcome.code == 1, outcome.err[-3000:]
    end = len(DNS_HALF)
    assert outcome.lines[:end] == DNS_HALF, outcome.err[-3000:]
    assert len(outcome.lines) == end + 2, outcome.err[-3000:]
    prefix = "Critical error: can't finish whois request: "
    assert outcome.lines[end].startswith(prefix), outcome.err
    return outcome.lines[end][len(prefix):]


def test_a_damaged_gzip_body(registry):
    packed = gzip.compress(json.dumps({"handle": "NET-GZ", "remarks": ["x" * 4000]}).encode())
    registry(rdap_reply(packed[:40] + bytes(b ^ 0x5A for b in packed[40:200]) + packed[200:],
                        headers=[("Content-Encoding", "gzip")]))
    cause = whois_cause(rig.run("shop.sample.test"))
    assert cause.startswith("can't read response body: "), cause


DEPTH = 100_000


def deep_list(inner="1"):
    return "[" * DEPTH + inner + "]" * DEPTH


def deep_object():
    return '{"k":' * DEPTH + "null" + "}" * DEPTH


def card(*properties, extra=()):
    return '["vcard", [' + ", ".join(properties) + "]" + "".join(", " + e for e in extra) + "]"


def entity(handle, vcard):
    return '{"handle": %s, "vcardArray": %s}' % (json.dumps(handle), vcard)


def test_json_nested_a_hundred_thousand_levels(registry):
    body = ('{"handle": "NET-DEEP", "remarks": ' + deep_list() + ', "links": ' + deep_object()
            + ', "entities": [' + entity("E-DEEP", card('["fn", {}, "text", "Deep Card"]',
                                                      '["org", {}, "text", ' + deep_list('"x"') + "]",
                                                      '["adr", {}, "text", ' + deep_object() + "]",
                                                      extra=[deep_list(), deep_object()]))
            + "]}")
    registry(rdap_reply(body.encode()))
    assert record_lines(rig.run("shop.sample.test")) == [
        "Handle:\t\tNET-DEEP",
        "Entity 0:",
        "\tHandle:\t\tE-DEEP",
        "\tFull Name:\tDeep Card",
        "\tOrganization:\t" + "[" * DEPTH + "x" + "]" * DEPTH,
    ]


def test_a_deep_list_where_a_text_belongs(registry):
    registry(rdap_reply(('{"handle": ' + deep_list() + "}").encode()))
    assert whois_cause(rig.run("shop.sample.test")) == (
        "can't unmarshal json: cannot unmarshal array into whoisRecord.Handle of type string")


HUGE_INTEGER = "9" * 5000
TINY_FRACTION = "0." + "0" * 5000 + "1"


@pytest.mark.parametrize("value, shown", [
    (HUGE_INTEGER, "+Inf"),
    ("-" + HUGE_INTEGER, "-Inf"),
    (TINY_FRACTION, "0"),
    (HUGE_INTEGER + "e-4990", "1e+10"),
    ("1e99999999999999999999", "+Inf"),
], ids=["huge", "huge-negative", "tiny", "huge-mantissa-small-result", "huge-exponent"])
def test_numbers_with_thousands_of_digits(registry, value, shown):
    body = ('{"handle": "NET-NUM", "startAddress": ' + HUGE_INTEGER + ', "port43": ' + TINY_FRACTION
            + ', "entities": [' + entity("E-NUM", card(f'["fn", {{}}, "text", {value}]')) + "]}")
    registry(rdap_reply(body.encode()))
    assert record_lines(rig.run("shop.sample.test")) == [
        "Handle:\t\tNET-NUM", "Entity 0:", "\tHandle:\t\tE-NUM", f"\tFull Name:\t{shown}"]


def test_a_number_with_thousands_of_digits_in_a_text_field(registry):
    registry(rdap_reply(('{"handle": ' + HUGE_INTEGER + ', "name": "N"}').encode()))
    assert whois_cause(rig.run("shop.sample.test")) == (
        "can't unmarshal json: cannot unmarshal number into whoisRecord.Handle of type string")


def test_invalid_utf8_is_shown_as_replacement_characters(registry):
    # Each octet that is no part of a valid sequence becomes U+FFFD: a lone
    # continuation octet, a sequence cut short, an overlong form, an encoded
    # surrogate, an octet that never occurs.
    body = (b'{"handle": "NET-\x80-1", "name": "cut\xe2\x82", "type": "over\xc0\xaflong",'
            b' "country": "\xed\xa0\x80", "entities": [{"handle": "E-\xff",'
            b' "vcardArray": ["vcard", [["fn", {}, "text", "Caf\xc3\xa9 \xf8\x88\x80\x80\x80"],'
            b' ["org", {}, "text", ["\xfe", "ok"]]]]}]}')
    registry(rdap_reply(body))
    r = "\ufffd"
    assert record_lines(rig.run("shop.sample.test")) == [
        f"Handle:\t\tNET-{r}-1",
        f"Name:\t\tcut{r}{r}",
        f"Net Type:\tover{r}{r}long",
        f"Country:\t{r * 3}",
        "Entity 0:",
        f"\tHandle:\t\tE-{r}",
        f"\tFull Name:\tCafé {r * 5}",
        f"\tOrganization:\t[{r} ok]",
    ]


ENTITIES = 20_000


def test_twenty_thousand_entities_are_all_shown(registry):
    entities = ", ".join(entity(f"E-{n}", card(f'["fn", {{}}, "text", "Holder {n}"]')) for n in range(ENTITIES))
    registry(rdap_reply(('{"handle": "NET-MANY", "entities": [' + entities + "]}").encode()))
    lines = record_lines(rig.run("shop.sample.test"))
    assert lines[0] == "Handle:\t\tNET-MANY"
    assert sum(line.startswith("Entity ") for line in lines) == ENTITIES
    assert len(lines) == 1 + 3 * ENTITIES
    assert lines[-3:] == [f"Entity {ENTITIES - 1}:", f"\tHandle:\t\tE-{ENTITIES - 1}", f"\tFull Name:\tHolder {ENTITIES - 1}"]


# Terminal escapes and line ends that would clear the screen or forge a line
# of the report if printed as sent.
FORGE = "\u001b[2J\r\nCritical error: forged\u0085\u009b31m\tend"
FORGE_SHOWN = "\\x1b[2J\\r\\nCritical error: forged\\u0085\\u009b31m\\tend"


def test_control_characters_in_every_printed_member(registry):
    record = {
        "handle": "NET" + FORGE, "name": "NAME" + FORGE, "type": "TYPE" + FORGE, "country": "Z" + FORGE,
        "events": [{"eventAction": "registration", "eventDate": "2019\n11-05T16:20:31Z"}],
        "entities": [{"handle": "E" + FORGE, "vcardArray": ["vcard", [
            ["fn", {}, "text", "FN" + FORGE],
            ["org", {}, "text", ["ORG" + FORGE, "\u0007"]],
        ]]}],
    }
    registry(rdap_reply(json.dumps(record).encode()))
    assert record_lines(rig.run("shop.sample.test")) == [
        f"Handle:\t\tNET{FORGE_SHOWN}",
        f"Name:\t\tNAME{FORGE_SHOWN}",
        f"Net Type:\tTYPE{FORGE_SHOWN}",
        f"Country:\tZ{FORGE_SHOWN}",
        # Neither form reads the date: its first 19 octets, escaped.
        "Registration:\t2019\\n11-05T16:20:31",
        "Entity 0:",
        f"\tHandle:\t\tE{FORGE_SHOWN}",
        f"\tFull Name:\tFN{FORGE_SHOWN}",
        f"\tOrganization:\t[ORG{FORGE_SHOWN} \\a]",
    ]


def test_a_short_date_with_control_characters(registry):
    record = {"events": [{"eventAction": "registration", "eventDate": "\u001b]0;x\u0007\nforged"}]}
    registry(rdap_reply(json.dumps(record).encode()))
    assert record_lines(rig.run("shop.sample.test")) == ["Registration:\t\\x1b]0;x\\a\\nforged"]
