"""--json as a script meets it: each case runs twice, once for the text report
and once for the JSON document. The document must pass the schema that the
package installs, standard error must hold nothing but the critical-error line
of a failed run, and the document's values, laid out as the text report lays
them out, must give that report line for line."""

import json
import pathlib
import re

import jsonschema
import pytest

import dohserver
import rig
import servers
from rdapservers import nginx, rdap_servers  # noqa: F401 (fixtures)
from servers import TYPE_A, TYPE_HTTPS, answer, unbound  # noqa: F401 (fixture)
from test_dns import WINDOWS_READS_NO_RESOLV_CONF, run_without_resolv_conf
from test_doh import certificate, doh  # noqa: F401 (fixtures)
from test_hostile import ALPN_H2, ech_config, https_record, rdap_reply, registry, svc_param  # noqa: F401

SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "man" / "quillfern.schema.json").read_text())
jsonschema.Draft202012Validator.check_schema(SCHEMA)
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)

TO_REGISTRY = "return 302 https://rdap.sample.test/rdap/ip/$ip;"
ECH_VERSION = 0xFE0D
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
ESCAPES = {"\a": "\\a", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\v": "\\v"}


def shown(text):
    """A server's text as the report shows it: control characters escaped."""
    out = []
    for c in text:
        code = ord(c)
        if c in ESCAPES:
            out.append(ESCAPES[c])
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02x}")
        elif 0x80 <= code < 0xA0:
            out.append(f"\\u{code:04x}")
        else:
            out.append(c)
    return "".join(out)


def comparable(line):
    """A line of either run, where the two may differ: the report escapes an
    octet that is no valid UTF-8 as \\xNN, the document carries U+FFFD in its
    place; a time-out's message says how long each run waited ("after 2001
    milliseconds" from libcurl, "after 2001 ms" on Windows)."""
    line = re.sub(r"\\x[89a-f][0-9a-f]", "\ufffd", line)
    return re.sub(r"after \d+ (milliseconds|ms)\b", r"after N \1", line)


def registration_line(date):
    matched = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d:\d\d:\d\d)Z", date)
    if not matched:
        return f"Registration:\t{shown(date[:19])}"
    year, month, day, time = matched.groups()
    return f"Registration:\t{int(day):2d} {MONTHS[int(month) - 1]} {year} {time} {rig.UTC_NAME}"


def ech_line(config):
    if "malformed" in config:
        return f"ECH config:\tmalformed: {config['malformed']}"
    if config["version"] != ECH_VERSION:
        return f"ECH config:\tversion 0x{config['version']:04x}, not understood: skipped by clients"
    suites = ", ".join(f"{s['kdf']}/{s['aead']}" for s in config["suites"])
    line = f"ECH config:\t{shown(config.get('publicName', ''))} (id {config['configId']}, {config['kem']}, {suites})"
    return line + (f" - skipped by clients: {config['skippedBecause']}" if "skippedBecause" in config else "")


def https_lines(https):
    alpn = https["alpn"]
    lines = ["HTTPv:\tnot specified" if alpn is None else "HTTPv:\t[" + " ".join(shown(a) for a in alpn) + "]"]
    if not https["ech"]:
        return lines + ["ECH:\tNO"]
    lines.append("ECH:\tYES")
    return lines + [ech_line(config) for config in https["echConfigs"]]


def entities_in_order(top):
    """Top-level entities first, then the nested ones depth first, each with
    the entity that holds it."""
    views = [(entity, None) for entity in top]
    seen = {entity.get("handle") for entity in top} - {None}

    def nested(holder):
        for inner in holder.get("entities", []):
            if inner.get("handle") in seen:
                continue
            seen.add(inner.get("handle"))
            views.append((inner, holder))
            nested(inner)

    for entity in top:
        nested(entity)
    return views


def entity_lines(views):
    lines = []
    for position, (entity, holder) in enumerate(views):
        lines.append(f"Entity {position}:")
        if "handle" in entity:
            lines.append(f"\tHandle:\t\t{shown(entity['handle'])}")
        lines += [f"\tFull Name:\t{shown(n)}" for n in entity.get("fullNames", [])]
        lines += [f"\tOrganization:\t{shown(o)}" for o in entity.get("organizations", [])]
        if "roles" in entity:
            lines.append("\tRoles:\t\t" + ", ".join(shown(r) for r in entity["roles"]))
        lines += [f"\tEmail:\t\t{shown(e)}" for e in entity.get("emails", [])]
        lines += [f"\tPhone:\t\t{shown(p)}" for p in entity.get("phones", [])]
        if holder is not None:
            lines.append(f"\tWithin:\t\t{shown(holder['handle'])}")
    return lines


def rdap_lines(rdap):
    lines = [f"Whois record source: {shown(rdap['source'])}", ""]
    for member, label in (("handle", "Handle:\t\t"), ("name", "Name:\t\t"), ("type", "Net Type:\t"),
                          ("country", "Country:\t")):
        if member in rdap:
            lines.append(label + shown(rdap[member]))
    if "registration" in rdap:
        lines.append(registration_line(rdap["registration"]))
    if "range" in rdap:
        lines.append(f"Range:\t\t{rdap['range']['start']} - {rdap['range']['end']}")
    if "cidrs" in rdap:
        lines.append("CIDR:\t\t" + ", ".join(rdap["cidrs"]))
    if "parent" in rdap:
        lines.append(f"Parent:\t\t{shown(rdap['parent'])}")
    if "status" in rdap:
        lines.append("Status:\t\t" + ", ".join(shown(s) for s in rdap["status"]))
    lines += [f"Abuse:\t\t{shown(a)}" for a in rdap.get("abuse", [])]
    return lines + entity_lines(entities_in_order(rdap.get("entities", [])))


def as_report(doc):
    """The text report's lines as the document's values give them."""
    lines = [""]
    if "resolver" in doc:
        lines += ["DNS:\t" + shown(doc["resolver"]) + (" (system)" if doc["systemResolver"] else ""), ""]
    lines.append(f"URL:\t{shown(doc['host'])}")
    # The cases' diagnostics all come from the address lookup.
    lines += doc.get("diagnostics", [])
    if "address" in doc:
        lines.append(f"IP:\t{doc['address']}")
    if "https" in doc:
        lines += https_lines(doc["https"]) + [""]
    if "rdap" in doc:
        lines += rdap_lines(doc["rdap"])
    if "error" in doc:
        lines.append(f"Critical error: {shown(doc['error']['message'])}")
    return lines + [""]


def json_run(args):
    """The document of a run with --json, checked against the schema; standard
    error holds the critical-error line of a failed run alone."""
    outcome = rig.run(*args, "--json", output=True)
    text = outcome.out.decode("ascii")  # characters past ASCII come as \\u escapes
    assert text.endswith("\n") and text.count("\n") == 1, text
    doc = json.loads(text)
    VALIDATOR.validate(doc)
    if "error" in doc:
        assert outcome.code == 1
        assert outcome.err == f"Critical error: {shown(doc['error']['message'])}\n"
    else:
        assert outcome.code == 0
        assert outcome.err == ""
    return doc


def compared(args):
    """The document of a run whose text report it gives line for line."""
    report = rig.run(*args)
    doc = json_run(args)
    assert [comparable(line) for line in report.lines] == [comparable(line) for line in as_report(doc)], report.err
    return doc


# --- The cases: each sets up its servers and gives the arguments ------------

def plain(fixtures):
    fixtures("nginx")(TO_REGISTRY)
    return ["shop.sample.test"]


def named(host):
    def case(fixtures):
        fixtures("nginx")(TO_REGISTRY)
        return [host]
    return case


def over_doh(fixtures):
    fixtures("nginx")(TO_REGISTRY)

    def script(request):
        query = request.query()
        records = [servers.a("shop.sample.test.", "198.51.100.7")] if query.qtype == TYPE_A else []
        return dohserver.reply(200, servers.answer(query, records, msg_id=0))
    server = fixtures("doh")(script)
    return [f"+{server.url()}", "shop.sample.test"]


def over_dot(fixtures):
    fixtures("nginx")(TO_REGISTRY)
    return ["+tls://dns.sample.test", "shop.sample.test"]


def doh_silent(fixtures):
    # Nothing comes back: a time-out, with the DNS client's diagnostic line.
    server = fixtures("doh")(lambda request: None)
    return [f"+{server.url()}", "shop.sample.test"]


def https_servfail(fixtures):
    def script(query, transport):
        if query.qtype == TYPE_HTTPS:
            return [answer(query, rcode=2)]
        return [answer(query, [servers.a(query.name, "192.0.2.77")])]
    return [f"+{fixtures('scripted')(script).address}", "shop.sample.test"]


def rdap_refused(fixtures):
    fixtures("nginx")("return 404;")
    return ["shop.sample.test"]


# Terminal escapes and line ends in every member that a server fills.
FORGE = "\u001b[2J\r\nCritical error: forged\u0085\u009b31m\tend"


def hostile_rdap(fixtures):
    record = {
        "handle": "NET" + FORGE, "name": "NAME" + FORGE, "type": "TYPE" + FORGE, "country": "Z" + FORGE,
        "parentHandle": "P" + FORGE, "status": ["S" + FORGE],
        "events": [{"eventAction": "registration", "eventDate": "2019\n11-05T16:20:31Z"}],
        "entities": [{"handle": "E" + FORGE, "roles": ["abuse"], "vcardArray": ["vcard", [
            ["fn", {}, "text", "FN" + FORGE],
            ["org", {}, "text", ["ORG" + FORGE, "\u0007"]],
            ["email", {}, "text", "mail" + FORGE],
        ]]}],
    }
    fixtures("registry")(rdap_reply(json.dumps(record).encode()))
    return ["shop.sample.test"]


def invalid_utf8_rdap(fixtures):
    fixtures("registry")(rdap_reply(b'{"handle": "NET-\x80-1", "name": "cut\xe2\x82", "country": "\xed\xa0\x80",'
                                    b' "entities": [{"handle": "E-\xff", "vcardArray": ["vcard", '
                                    b'[["fn", {}, "text", "Caf\xc3\xa9 \xf8\x88"]]]}]}'))
    return ["shop.sample.test"]


def hostile_ech(fixtures):
    fixtures("nginx")(TO_REGISTRY)
    config = ech_config(b"cover\x1b[2J\n.example\x9b")
    ech = len(config).to_bytes(2, "big") + config

    def script(query, transport):
        if query.qtype == TYPE_HTTPS:
            return [answer(query, [servers.record(query.name, TYPE_HTTPS, https_record([ALPN_H2, svc_param(5, ech)]))])]
        return [answer(query, [servers.a(query.name, "198.51.100.7")])]
    return [f"+{fixtures('scripted')(script).address}", "shop.sample.test"]


@pytest.mark.parametrize("case, stage", [
    (plain, None),
    (over_doh, None),
    (over_dot, None),
    (named("198.51.100.7"), None),
    (named("ech.sample.test"), None),  # no alpn parameter
    (named("echlist.sample.test"), None),
    (named("echbroken.sample.test"), None),
    (named("nowhere.sample.test"), "address"),
    (doh_silent, "address"),
    (https_servfail, "https"),
    (rdap_refused, "rdap"),
    (hostile_rdap, None),
    (invalid_utf8_rdap, None),
    (hostile_ech, None),
], ids=["plain", "doh", "dot", "address-as-host", "no-alpn", "ech-list", "ech-malformed", "nxdomain", "doh-time-out",
        "https-servfail", "rdap-404", "hostile-rdap", "invalid-utf8", "hostile-ech"])
def test_the_document_gives_the_text_report(request, unbound, case, stage):
    doc = compared(case(request.getfixturevalue))
    assert doc.get("error", {}).get("stage") == stage


def test_values_that_the_report_shows_in_another_form(request, unbound):
    doc = compared(plain(request.getfixturevalue))
    # The instant itself, in UTC, where the report shows local time; the
    # offset -05:00 that the date carries is taken into account.
    assert doc["rdap"]["registration"] == "2019-11-05T21:20:31Z"
    # Entities nest as the server nests them.
    assert [e.get("handle") for e in doc["rdap"]["entities"]] == ["LNT-42", None]
    assert doc["rdap"]["entities"][0]["entities"][0]["handle"] == "LAD-7-ARIN"
    assert doc["rdap"]["entities"][0]["organizations"] == ["[Lantern Hosting Network Operations]"]
    assert doc["https"]["echConfigs"] == [{"version": ECH_VERSION, "configId": 7, "publicName": "dns.sample.test",
                                           "kem": "X25519", "suites": [{"kdf": "HKDF-SHA256", "aead": "AES-128-GCM"}]}]
    assert doc["systemResolver"] is True and doc["resolver"] == "127.0.0.1:53"


def test_a_list_that_cannot_be_read_is_one_object_that_says_why(request, unbound):
    doc = compared(named("echbroken.sample.test")(request.getfixturevalue))
    assert doc["https"]["echConfigs"] == [
        {"malformed": "configuration 2: cipher suites of 6 octets, no multiple of 4"}]


def test_server_text_is_carried_as_sent(request, unbound):
    doc = compared(hostile_rdap(request.getfixturevalue))
    rdap = doc["rdap"]
    assert [rdap["handle"], rdap["name"], rdap["parent"], rdap["status"]] == [
        "NET" + FORGE, "NAME" + FORGE, "P" + FORGE, ["S" + FORGE]]
    assert rdap["entities"][0]["fullNames"] == ["FN" + FORGE]
    assert rdap["abuse"] == ["mail" + FORGE]
    # A date that cannot be read is given whole.
    assert rdap["registration"] == "2019\n11-05T16:20:31Z"


def test_invalid_utf8_becomes_replacement_characters(request, unbound):
    rdap = compared(invalid_utf8_rdap(request.getfixturevalue))["rdap"]
    r = "\ufffd"
    assert [rdap["handle"], rdap["name"], rdap["country"]] == [f"NET-{r}-1", f"cut{r}{r}", r * 3]
    assert rdap["entities"][0] == {"handle": f"E-{r}", "fullNames": [f"Caf\u00e9 {r}{r}"]}


def test_diagnostics_are_carried_in_the_document(request, unbound):
    doc = json_run(doh_silent(request.getfixturevalue))
    assert len(doc["diagnostics"]) == 1
    assert doc["diagnostics"][0].startswith("ERROR response received addr=")
    assert "address" not in doc and "https" not in doc


@pytest.mark.parametrize("args", [
    ["--json", "+4", "+127.0.0.1:53", "shop.sample.test"],
    ["-j", "shop.sample.test", "--json"],
])
def test_json_comes_on_top_of_three_arguments_anywhere(unbound, nginx, args):
    nginx(TO_REGISTRY)
    outcome = rig.run(*args, output=True)
    assert outcome.code == 0 and outcome.err == "", outcome.err
    doc = json.loads(outcome.out)
    VALIDATOR.validate(doc)
    assert doc["address"] == "198.51.100.7"


# The run ends before the resolver is known: the document names the host
# alone, with the stage, and the message is the text report's.
def test_a_resolver_configuration_that_cannot_be_read(resolv):
    if rig.WINE:
        pytest.skip(WINDOWS_READS_NO_RESOLV_CONF)
    report = run_without_resolv_conf(resolv, "shop.sample.test")
    done = run_without_resolv_conf(resolv, "--json", "shop.sample.test")
    doc = json.loads(done.stdout.decode("ascii"))
    VALIDATOR.validate(doc)
    assert done.returncode == report.returncode == 1
    assert doc == {"host": "shop.sample.test", "error": {
        "stage": "resolver",
        "message": "can't get system resolvers: system resolvers: open /etc/resolv.conf: permission denied"}}
    assert done.stderr.decode() == f"Critical error: {doc['error']['message']}\n"
    assert report.stderr.decode() == "\n" + done.stderr.decode()
