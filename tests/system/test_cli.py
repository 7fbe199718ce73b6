"""Start-up as a user meets it: help, arguments, the resolver and URL lines,
and the one critical-error line that ends a failed run."""

import json
import os
import pathlib

import pytest

import rig

HELP = ("\n"
        "\tQuillfern v1.3 by Brask\n"
        "\n"
        "\tUSAGE: {name} [+4|+6] [+RESOLVER] ADDRESS\n"
        "\tEXAMPLE 1: {name} +6 +cloudflare-dns.com example.com\n"
        "\tEXAMPLE 2: {name} +1.1.1.1:53 https://example.com/\n"
        "\n"
        "\tADDRESS   the host: a name, an IP address or a URL\n"
        "\tRESOLVER  system            the system's first DNS server (the default)\n"
        "\t          ADDRESS[:PORT]    plain DNS, port 53 unless given; also udp://ADDRESS[:PORT]\n"
        "\t          HOST:PORT         plain DNS; HOST:443 is DNS over HTTPS, HOST:853 DNS over TLS\n"
        "\t          HOST[:PORT]/PATH  DNS over HTTPS; HOST alone asks https://HOST/dns-query\n"
        "\t          https://URL       DNS over HTTPS\n"
        "\t          tls://HOST[:PORT] DNS over TLS, port 853 unless given\n"
        "\t+4, -4    an IPv4 address (the default); +6, -6 an IPv6 address\n"
        "\t--version, -V  the version alone\n"
        "\t--json, -j     the result as one JSON document on standard output\n"
        "\n"
        "\tSee quillfern(1) for more.\n")

# Nothing listens here inside the namespace: the lookup fails at once.
SILENT = "+127.0.0.1:9"


def ends_in_one_critical_error(outcome):
    lines = outcome.lines
    assert outcome.code == 1
    assert lines[-1] == ""
    assert lines[-2].startswith("Critical error: ")
    assert sum(line.startswith("Critical error:") for line in lines) == 1
    return lines[:-2]


def help_text():
    # The name as started, extension included: "quillfern.exe" on Windows.
    return HELP.format(name=pathlib.Path(rig.BINARY).name)


def usage_error(outcome, line=None):
    """The help after one line that says what is wrong (or none), status 2,
    and no report: nothing was looked up."""
    assert outcome.code == 2, outcome.err
    assert outcome.err == (f"quillfern: {line}\n" if line else "") + help_text()


@pytest.mark.parametrize("args", [
    [], ["?"], ["-?"], ["-h"], ["-help"], ["--help"],
    # A help word among other arguments is asked for all the same.
    ["--help", "shop.sample.test"], ["+6", "-h", SILENT], ["shop.sample.test", "?"],
])
def test_help(args):
    outcome = rig.run(*args)
    assert (outcome.code, outcome.err) == (0, help_text())


@pytest.mark.parametrize("args", [["--version"], ["-V"], ["-V", "shop.sample.test"], ["+6", "--version"]])
def test_version(args):
    outcome = rig.run(*args)
    assert (outcome.code, outcome.err) == (0, "Quillfern v1.3\n")


# No host, no report: not one about a host nobody named (the built-in
# example.com). More than the command line takes is a mistake too, not a
# run that found nothing.
@pytest.mark.parametrize("args", [
    ["+6"], ["+4"], ["-6"], ["-4"], ["+system"], [SILENT], ["+6", "+1.1.1.1"], ["+4", "+6", SILENT],
    ["a", "b", "c", "d"], ["+6", "+9.9.9.9:53", "shop.sample.test", "extra", "more"],
])
def test_no_host_no_report(args):
    usage_error(rig.run(*args))


@pytest.mark.parametrize("args, line", [
    (["shop.sample.test", "plain.sample.test"], 'one host per run; got "shop.sample.test" and "plain.sample.test"'),
    ([SILENT, "first.sample.test", "second.sample.test"],
     'one host per run; got "first.sample.test" and "second.sample.test"'),
    (["a.sample.test", "b.sample.test", "c.sample.test"],
     'one host per run; got "a.sample.test", "b.sample.test" and "c.sample.test"'),
    (["+", "shop.sample.test"], 'one host per run; got "+" and "shop.sample.test"'),
])
def test_one_host_per_run(args, line):
    usage_error(rig.run(*args), line)


@pytest.mark.parametrize("args, line", [
    (["--6", "shop.sample.test"], 'unknown option "--6"'),
    (["-x", "shop.sample.test"], 'unknown option "-x"'),
    (["--verbose", SILENT, "shop.sample.test"], 'unknown option "--verbose"'),
    (["shop.sample.test", "-H"], 'unknown option "-H"'),
    (["-"], 'unknown option "-"'),
    # Letter case counts: --json is an option, --JSON is not.
    (["--JSON", "shop.sample.test"], 'unknown option "--JSON"'),
    # The first word that ends the reading wins.
    (["--6", "--help"], 'unknown option "--6"'),
    # Escaped as server text is.
    (["--\x1b[2J", "shop.sample.test"], 'unknown option "--\\x1b[2J"'),
])
def test_unknown_option(args, line):
    usage_error(rig.run(*args), line)


# "+v6" is a resolver, as any "+" word but +4 and +6; when it fails, the
# error says which argument was read as one.
@pytest.mark.parametrize("given, read", [("+v6", "https://v6/dns-query"), ("+ipv6", "https://ipv6/dns-query")])
def test_a_resolver_of_one_label_is_named_when_it_fails(given, read):
    outcome = rig.run(given, "shop.sample.test")
    head = ends_in_one_critical_error(outcome)
    assert head == ["", f"DNS:\t{read}", "", "URL:\tshop.sample.test"]
    assert outcome.lines[-2].startswith(f'Critical error: can\'t finish DNS lookup: resolver "{given}" read as {read}: '
                                        "can't resolve 'shop.sample.test': ")


# An argument that leaves no host is not sent to DNS as the root's name.
# Under Wine the empty and blank arguments reach the program as on Linux:
# Wine writes them into the Windows command line in quotes, which
# CommandLineToArgvW takes off again, as it does for a quoted "" typed at a
# Windows prompt.
@pytest.mark.parametrize("args, line", [
    ([""], 'no host in ""'),
    ([" "], 'no host in " "'),
    (["+6", "\t"], 'no host in "\\t"'),
    (["/shop"], 'no host in "/shop"'),
    ([SILENT, "https://"], 'no host in "https://"'),
    (["/?"], 'no host in "/?"'),
    (["", "shop.sample.test"], 'no host in ""'),
])
def test_no_host_in_the_text(args, line):
    usage_error(rig.run(*args), line)


def test_help_shows_the_name_the_program_was_started_by(tmp_path):
    link = tmp_path / "lookup.exe"
    link.symlink_to(rig.BINARY)

    done = __import__("subprocess").run(rig.command(link), capture_output=True, env=rig.environment())
    assert done.returncode == 0
    assert done.stdout == b""
    assert done.stderr.decode() == HELP.format(name="lookup.exe")


@pytest.mark.parametrize("word", ["help", "shop.sample.test"])
def test_a_single_host_is_looked_up_with_the_systems_resolver(word):
    outcome = rig.run(word)
    head = ends_in_one_critical_error(outcome)
    assert head[:4] == ["", "DNS:\t127.0.0.1:53 (system)", "", f"URL:\t{word}"]


@pytest.mark.parametrize("args, dns, url", [
    (["+127.0.0.1:10", "+127.0.0.1:9", "shop.sample.test"], "127.0.0.1:9", "shop.sample.test"),
    (["+", SILENT], "127.0.0.1:9", "+"),
    ([SILENT, "+"], "127.0.0.1:9", "+"),
    # dig's way of asking for a version: taken as +4 and +6 are.
    ([SILENT, "-4", "shop.sample.test"], "127.0.0.1:9", "shop.sample.test"),
    (["-6", SILENT, " shop.sample.test"], "127.0.0.1:9", "shop.sample.test"),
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
    ("BÜCHER.Sample.TEST", "bücher.sample.test"),
    ("ΑΘΗΝΑ", "αθηνα"),
    # As people paste a host: the host, not a query for the root or for a
    # name that does not exist. Under Wine the quotes and angle brackets
    # reach the program as on Linux, since Wine escapes quotes (\") when it
    # writes the Windows command line. At a Windows prompt the quotes are
    # the shell's: cmd.exe hands them on and CommandLineToArgvW takes them
    # off, so the program sees them only when typed as \"; < and > must be
    # quoted there, or cmd.exe takes them for redirections.
    ("//shop.sample.test/x", "shop.sample.test"),
    ("https:/shop.sample.test", "shop.sample.test"),
    ("shop.sample.test:", "shop.sample.test"),
    ('"https://shop.sample.test/"', "shop.sample.test"),
    ("<https://shop.sample.test/>", "shop.sample.test"),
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
    ("+TLS://DNS.Sample.TEST", "tls://dns.sample.test:853"),
    ("+tls://[2001:db8::53]", "tls://[2001:db8::53]:853"),
    ("+https://system", "https://system/dns-query"),
    ("+5", "https://5/dns-query"),
    ("++", "https:///dns-query"),
    # Port 443 is the one of HTTPS, 853 the one of DNS over TLS.
    ("+dns.sample.test:443", "https://dns.sample.test/dns-query"),
    ("+[2001:db8::53]:443", "https://[2001:db8::53]/dns-query"),
    ("+DNS.Sample.TEST:853", "tls://dns.sample.test:853"),
    ("+[2001:db8::53]:853", "tls://[2001:db8::53]:853"),
    ("+192.0.2.53:853", "tls://192.0.2.53:853"),
    ("+dns.sample.test:8853", "dns.sample.test:8853"),
    ("+dns.sample.test?x=1", "https://dns.sample.test/dns-query?x=1"),
    ("+ 127.0.0.1", "127.0.0.1"),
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


# An address is asked about as it is, with no DNS query (nothing answers at
# SILENT): the zone names a link, the final dot is a fully qualified name's.
# RDAP then finds no server (none runs here) and the run ends.
@pytest.mark.parametrize("given, url, ip", [
    ("fe80::1%eth0", "fe80::1%eth0", "fe80::1"),
    ("[fe80::1%25eth0]", "[fe80::1%25eth0]", "fe80::1"),
    ("https://[fe80::1%25eth0]:443/", "[fe80::1%25eth0]", "fe80::1"),
    ("192.0.2.10.", "192.0.2.10.", "192.0.2.10"),
])
def test_an_address_with_a_zone_or_a_final_dot(given, url, ip):
    head = ends_in_one_critical_error(rig.run(SILENT, given))
    assert head == ["", "DNS:\t127.0.0.1:9", "", f"URL:\t{url}", f"IP:\t{ip}", "HTTPv:\tnot specified", "ECH:\tNO", ""]


# The password is the server's alone: never on the screen, in the DNS line
# or in the error that quotes the server, nor in the JSON document. Plain
# DNS and DNS over TLS take no user, and say so without the password.
@pytest.mark.parametrize("given, shown", [
    ("+https://user:secret@127.0.0.1:9/dns-query", "https://user:***@127.0.0.1:9/dns-query"),
    ("+https://user:s%40cret@127.0.0.1:9", "https://user:***@127.0.0.1:9/dns-query"),
    ("+user:secret@127.0.0.1:9/dns-query", "https://user:***@127.0.0.1:9/dns-query"),
    ("+udp://user:secret@127.0.0.1:9", "udp://user:***@127.0.0.1:9"),
    ("+user:secret@127.0.0.1:9", "user:***@127.0.0.1:9"),
    ("+user:secret@dns.sample.test", "user:***@dns.sample.test"),
    ("+tls://user:secret@127.0.0.1:9", "tls://user:***@127.0.0.1:9"),
    ("+tls://user:secret@dns.sample.test", "tls://user:***@dns.sample.test:853"),
    ("+user:secret@127.0.0.1:853", "tls://user:***@127.0.0.1:853"),
])
def test_no_password_on_screen(given, shown):
    outcome = rig.run(given, "shop.sample.test")
    head = ends_in_one_critical_error(outcome)
    assert head[:4] == ["", f"DNS:\t{shown}", "", "URL:\tshop.sample.test"]
    assert "cret" not in outcome.err
    assert "user:***@" in outcome.lines[-2]
    in_json = rig.run(given, "shop.sample.test", "--json", output=True)
    assert in_json.code == 1
    assert "cret" not in in_json.err and b"cret" not in in_json.out
    assert json.loads(in_json.out)["resolver"] == shown


# Control characters that the user typed (an escape sequence, a pasted line
# break) are shown escaped as server text is, and never reach the terminal.
# Under Wine they reach the program as on Linux: Wine copies them into the
# Windows command line as they are, and CommandLineToArgvW splits at blanks
# and tabs alone.
@pytest.mark.parametrize("resolver, host, dns, url", [
    (SILENT, "shop\x1b[2J.sample.test", "127.0.0.1:9", "shop\\x1b[2j.sample.test"),
    (SILENT, "https://shop.sample.test\r\n/x", "127.0.0.1:9", "shop.sample.test\\r\\n"),
    ("+https://127.0.0.1:9/\x1b]0;owned\x07", "shop.sample.test", "https://127.0.0.1:9/\\x1b]0;owned\\a",
     "shop.sample.test"),
    ("+127.0.0.1:9/a\nb", "shop.sample.test", "https://127.0.0.1:9/a\\nb", "shop.sample.test"),
])
def test_typed_control_characters_are_shown_escaped(resolver, host, dns, url):
    outcome = rig.run(resolver, host)
    head = ends_in_one_critical_error(outcome)
    assert head[:4] == ["", f"DNS:\t{dns}", "", f"URL:\t{url}"]
    assert not any(c in outcome.err for c in "\x1b\x07\r"), outcome.err
