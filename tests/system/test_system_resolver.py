"""The system resolver is the first server the system asks: on Linux the
first usable "nameserver" line of /etc/resolv.conf, in the file's order; on
Windows the first server of the adapter that is up, has a gateway and has
the lowest interface metric. unbound answers on 127.0.0.1:53 and [::1]:53; a
scripted server on 127.0.0.2:53 answers with an address of its own, so the
report shows which of them was asked.

Under Wine every adapter carries the name servers of /etc/resolv.conf in the
file's order, and only an adapter with a default route has a gateway: with
the namespace's loopback link alone the list is the loopback pair; with a
link that has a default route it is the file's servers, in their order."""


import pytest

import rig
from servers import TYPE_A, TYPE_HTTPS, a, answer

SCRIPTED_HOST = "127.0.0.2"
SCRIPTED_IP = "192.0.2.77"
LINK, PEER = "qfgw0", "qfgw1"


@pytest.fixture(params=["loopback only", "a link with a gateway"])
def gateway(request, namespace):
    """The namespace's links: lo alone, or with a veth link that carries the
    default route as well, so that Windows counts it as an adapter that is up
    with a gateway. The link is removed after the test. Yields whether there
    is one."""
    if request.param == "loopback only":
        yield False
        return
    with rig.veth_link(LINK, PEER, [["addr", "add", "198.18.1.1/24", "dev", LINK],
                                    ["route", "add", "default", "via", "198.18.1.254", "dev", LINK]]):
        yield True


@pytest.fixture
def second_server(scripted):
    """The scripted server on 127.0.0.2:53: an A record for shop.sample.test,
    an empty answer to anything else."""
    def script(query, transport):
        if query.qtype == TYPE_A and query.name == "shop.sample.test.":
            return [answer(query, [a(query.name, SCRIPTED_IP)])]
        return [answer(query)]
    return scripted(script, host=SCRIPTED_HOST, port=53)


@pytest.mark.parametrize("resolv_text, first", [
    # The first line wins, whichever address is smaller.
    ("nameserver 127.0.0.2\nnameserver 127.0.0.1\n", "127.0.0.2:53"),
    ("nameserver 127.0.0.1\nnameserver 127.0.0.2\n", "127.0.0.1:53"),
    # IPv6 when it comes first.
    ("nameserver ::1\nnameserver 127.0.0.1\n", "[::1]:53"),
    ("nameserver 127.0.0.1\nnameserver ::1\n", "127.0.0.1:53"),
    # A site-local server is no server: the next line is the first.
    ("nameserver fec0::1\nnameserver 127.0.0.2\nnameserver 127.0.0.1\n", "127.0.0.2:53"),
    # Nothing usable: the loopback pair.
    ("# no servers\nsearch sample.test\n", "127.0.0.1:53"),
    ("nameserver fec0::1\n", "127.0.0.1:53"),
])
def test_the_first_configured_server_is_asked(unbound, resolv, second_server, gateway, resolv_text, first):
    resolv.write_resolv_text(resolv_text)
    if rig.WINE and not gateway:
        # No adapter with a gateway: the loopback pair, whatever the file says.
        first = "127.0.0.1:53"
    outcome = rig.run("shop.sample.test")
    asked_second = first == f"{SCRIPTED_HOST}:53"
    ip = SCRIPTED_IP if asked_second else "198.51.100.7"
    assert outcome.lines[:5] == ["", f"DNS:\t{first} (system)", "", "URL:\tshop.sample.test", f"IP:\t{ip}"], \
        outcome.err
    if asked_second:
        assert second_server.qtypes() == [TYPE_A, TYPE_HTTPS]
    else:
        assert second_server.queries == []
