"""Start-up as a user meets it: help, arguments, the resolver and URL lines,
and the one critical-error line that ends a failed run."""

import os
import pathlib

import pytest

import rig

HELP = ("\n"
        "\tQuillfern v1.3 by Brask\n"
        "\n"
        "\tUSAGE: {name} [+4|+6] [+RESOLVER] ADDRESS\n"
        "\tEXAMPLE 1: {name} +6 +cloudflare-dns.com example.com\n"
        "\tEXAMPLE 2: {name} +1.1.1.1:53 https://example.com/\n")

# Nothing listens here inside the namespace: the lookup fails at once.
SILENT = "+127.0.0.1:9"


def ends_in_one_critical_error(outcome):
    lines = outcome.lines
    assert outcome.code == 1
    assert lines[-1] == ""
    assert lines[-2].startswith("Critical error: ")
    assert sum(line.startswith("Critical error:") for line in lines) == 1
    return lines[:-2]


@pytest.mark.parametrize("args, status", [
    ([], 0), (["?"], 0), (["-?"], 0), (["-h"], 0), (["-help"], 0), (["--help"], 0),
    # More than the command line takes is a mistake, not a run that found nothing.
    (["a", "b", "c", "d"], 2), (["+6", "+9.9.9.9:53", "shop.sample.test", "extra", "more"], 2),
])
def test_help(args, status):
    outcome = rig.run(*args)
    assert outcome.code == status
    # The name as started, extension included: "quillfern.exe" on Windows.
    assert outcome.err == HELP.format(name=pathlib.Path(rig.BINARY).name)


@pytest.mark.parametrize("word", ["--version", "-V"])
def test_version(word):
    outcome = rig.run(word)
    assert (outcome.code, outcome.err) == (0, "Quillfern v1.3\n")


def test_help_shows_the_name_the_program_was_started_by(tmp_path):
    link = tmp_path / "lookup.exe"
    link.symlink_to(rig.BINARY)

    done = __import__("subprocess").run(rig.command(link), capture_output=True, env=rig.environment())
    assert done.returncode == 0
    assert done.stdout == b""
    assert done.stderr.decode() == HELP.format(name="lookup.exe")


@pytest.mark.parametrize("word, shown", [("-H", "-h"), ("/?", ""), ("help", "help"), ("+6", "+6"),
                                         ("+system", "+system"), ("", "")])
def test_a_single_argument_is_always_the_address(word, shown):
    outcome = rig.run(word)
    head = ends_in_one_critical_error(outcome)
    assert head[:4] == ["", "DNS:\t127.0.0.1:53 (system)", "", f"URL:\t{shown}"]


@pytest.mark.parametrize("args, dns, url", [
    (["+127.0.0.1:10", "+127.0.0.1:9", "shop.sample.test"], "127.0.0.1:9", "shop.sample.test"),
    ([SILENT, "first.sample.test", "second.sample.test"], "127.0.0.1:9", "second.sample.test"),
    (["+", SILENT], "127.0.0.1:9", "+"),
    ([SILENT, "+"], "127.0.0.1:9", "+"),
    (["+6", SILENT], "127.0.0.1:9", "example.com"),
    # dig's way of asking for a version: taken as +4 and +6 are.
    (["-6", SILENT], "127.0.0.1:9", "example.com"),
    ([SILENT, "-4", "shop.sample.test"], "127.0.0.1:9", "shop.sample.test"),
    (["+4", "+6", SILENT], "127.0.0.1:9", "example.com"),
    (["-h", SILENT], "127.0.0.1:9", "-h"),
    (["+System", "shop.sample.test"], "127.0.0.1:53 (system)", "shop.sample.test"),
    (["++SYSTEM", "+6", "shop.sample.test"], "127.0.0.1:53 (system)", "shop.sample.test"),
    (["+6", "shop.sample.test"], "127.0.0.1:53 (system)", "shop.sample.test"),
    (["https://Shop.Sample.TEST:8443/path/page?x", SILENT], "127.0.0.1:9", "shop.sample.test"),
])
def test_arguments_overwrite_in_order(args, dns, url):
    head = ends_in_one_critical_error(rig.run(*args))
    assert head[:4] == ["", f"DNS:\t{dns}", "", f"URL:\t{url}"]


@pytest.mark.parametrize("given, shown", [
    ("Shop.Sample.TEST", "shop.sample.test"),
    ("HTTPS://Shop.Sample.TEST/Path/Page", "shop.sample.test"),
    ("https://shop.sample.test:443/?q=1", "shop.sample.test"),
    ("shop.sample.test?q=1", "shop.sample.test"),
    ("https://user:secret@shop.sample.test:8443/path#top", "shop.sample.test"),
    ("https://[2001:DB8::1]:443/", "[2001:db8::1]"),
    ("2001:db8::53", "2001:db8::53"),
    ("https://http://shop.sample.test/", "shop.sample.test"),
    # Any scheme goes, and the blanks around the argument.
    ("myhttp://shop.sample.test", "shop.sample.test"),
    ("ftp://shop.sample.test/x", "shop.sample.test"),
    ("  shop.sample.test ", "shop.sample.test"),
    ("/shop", ""),
    ("BÜCHER.Sample.TEST", "bücher.sample.test"),
    ("ΑΘΗΝΑ", "αθηνα"),
])
def test_url_line(given, shown):
    head = ends_in_one_critical_error(rig.run(SILENT, given))
    assert head[:4] == ["", "DNS:\t127.0.0.1:9", "", f"URL:\t{shown}"]


@pytest.mark.parametrize("given, shown", [
    ("+system", "127.0.0.1:53 (system)"),
    ("+SYSTEM", "127.0.0.1:53 (system)"),
    ("++System", "127.0.0.1:53 (system)"),
    ("+192.0.2.53:53", "192.0.2.53:53"),
    ("+[2001:db8::53]:53", "[2001:db8::53]:53"),
    ("+2001:db8::53", "2001:db8::53"),
    ("+192.0.2.53", "192.0.2.53"),
    ("+DNS.Sample.TEST", "https://dns.sample.test/dns-query"),
    ("+dns.sample.test/Custom/Path", "https://dns.sample.test/Custom/Path"),
    ("+dns.sample.test:8443/Path", "https://dns.sample.test:8443/Path"),
    ("+http://dns.sample.test", "https://dns.sample.test/dns-query"),
    ("+https://dns.sample.test/", "https://dns.sample.test/dns-query"),
    ("+udp://192.0.2.53:5353", "udp://192.0.2.53:5353"),
    ("+tls://dns.sample.test", "tls://dns.sample.test"),
    ("+https://system", "https://system/dns-query"),
    ("+5", "https://5/dns-query"),
    ("++", "https:///dns-query"),
    ("+dns.sample.test:853", "dns.sample.test:853"),
    # A server named with an explicit https:// or http:// stays a
    # DNS-over-HTTPS server when it carries a port.
    ("+https://dns.sample.test:8443/dns-query", "https://dns.sample.test:8443/dns-query"),
    ("+https://dns.sample.test:8443", "https://dns.sample.test:8443/dns-query"),
    ("+https://dns.sample.test:443/dns-query", "https://dns.sample.test:443/dns-query"),
])
def test_dns_line(given, shown):
    head = ends_in_one_critical_error(rig.run(given, "shop.sample.test", timeout=30))
    assert head[:4] == ["", f"DNS:\t{shown}", "", "URL:\tshop.sample.test"]


def test_critical_error_when_nothing_answers():
    outcome = rig.run(SILENT, "shop.sample.test")
    head = ends_in_one_critical_error(outcome)
    assert head == ["", "DNS:\t127.0.0.1:9", "", "URL:\tshop.sample.test"]
    assert outcome.lines[-2] == ("Critical error: can't finish DNS lookup: can't resolve 'shop.sample.test': "
                                 "exchanging with 127.0.0.1:9 over udp: read udp 127.0.0.1:9: connection refused")
