import os

import pytest

import rig

# Shared server fixtures (unbound, scripted DNS servers).
pytest_plugins = ["servers"]


@pytest.fixture(scope="session", autouse=True)
def namespace():
    """The private namespace with its own resolver list, hosts and trust store."""
    rig.check_namespace()
    r = rig.Rig()
    r.start()
    try:
        if rig.WINE:
            r.start_wine()
        yield r
    finally:
        if rig.WINE:
            r.stop_wine()
        r.stop()


@pytest.fixture
def resolv(namespace):
    """Rewrites /etc/resolv.conf for one test and puts the rig's back after it."""
    yield namespace
    namespace.write_resolv(["127.0.0.1"])


@pytest.fixture
def bundle_only(namespace):
    """The trust store without its hashed links, as on a system where they were never made."""
    links = {path: os.readlink(path) for path in namespace.certs.iterdir() if path.is_symlink()}
    for path in links:
        path.unlink()
    yield
    for path, target in links.items():
        path.symlink_to(target)
