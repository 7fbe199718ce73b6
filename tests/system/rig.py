"""The system-test rig: the namespace's own resolver list, host table and
trust store, a test certificate authority, and a runner for the program."""

import contextlib
import dataclasses
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BINARY = os.environ.get("QUILLFERN_BINARY", "")

# The Windows program (quillfern.exe) runs under Wine, with its Windows
# directory beside the binary (made by the first run). Wine is not Windows:
# a test whose outcome depends on where Wine's stack differs from Windows, or
# on a fact of Linux alone, branches on this flag and says why.
WINE = BINARY.lower().endswith(".exe")
WINE_ENVIRONMENT = {"WINEPREFIX": str(pathlib.Path(BINARY).parent / "wine"), "WINEDEBUG": "-all",
                    # No prompt to install .NET or a browser engine when the
                    # Windows directory is made.
                    "WINEDLLOVERRIDES": "mscoree,mshtml=",
                    # Wine makes the Windows command line from the arguments
                    # in the locale's character set: UTF-8 keeps every name.
                    "LANG": "C.UTF-8"}

# Where Wine's stack is not Windows': a test that meets one of these under
# Wine branches on WINE with the reason given here.
WINE_HTTP1_ONLY = "Wine's WinHTTP speaks HTTP/1.1 only, where Windows offers HTTP/2 through ALPN"
# Wine matches the zone of TZ to a Windows zone by its rules alone, and the
# first without offset and daylight time is "Greenwich Standard Time": GMT.
# Windows set to UTC shows UTC.
UTC_NAME = "GMT" if WINE else "UTC"
# Wine's schannel ends a handshake whose certificate it does not trust, or
# that does not finish in time, with a secure-channel error (12157) that
# names neither, and gives no reason through WinHTTP's secure-failure status;
# Windows tells both apart, and a refused certificate by its reason.
WINE_HANDSHAKE_FAILURE = "An error occurred in the secure channel support in the TLS handshake"


def command(program=None):
    """The command line that starts the program (or a copy of it)."""
    program = str(program or BINARY)
    return ["wine", program] if WINE else [program]


# Names the tests use, all on loopback inside the namespace.
HOSTS = {
    "localhost": "127.0.0.1",
    "dns.sample.test": "127.0.0.1",
    "rdap.arin.net": "127.0.0.1",
    "rdap.sample.test": "127.0.0.2",
    "shop.sample.test": "127.0.0.1",
}


def check_namespace():
    """Fails loudly unless the session runs in the rig's private namespace."""
    if os.environ.get("QUILLFERN_RIG") != "namespace":
        raise RuntimeError("the system tests run only through tests/system/run, "
                           "which creates their private network namespace")
    if not BINARY or not os.access(BINARY, os.X_OK):
        raise RuntimeError(f"no program to test at {BINARY!r}")
    links = subprocess.run(["ip", "-o", "link", "show"], check=True, capture_output=True, text=True).stdout
    names = [line.split(":")[1].strip() for line in links.splitlines() if line.strip()]
    if names != ["lo"]:
        raise RuntimeError(f"not in a private network namespace: links {names}")


class Rig:
    """Files bind-mounted over the system's, and the test CA."""

    def __init__(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="quillfern-rig-"))
        self.resolv = self.root / "resolv.conf"
        self.hosts = self.root / "hosts"
        self.certs = self.root / "certs"
        self.certs.mkdir()
        self.ca_key = self.root / "ca.key"
        self.ca_cert = self.root / "ca.pem"

    def start(self):
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        for address in ("127.0.0.2/8",):
            subprocess.run(["ip", "addr", "add", address, "dev", "lo"], check=False, capture_output=True)
        self.write_resolv(["127.0.0.1"])
        self.write_hosts(HOSTS)
        self._make_ca()
        for own, system in ((self.resolv, "/etc/resolv.conf"), (self.hosts, "/etc/hosts"),
                            (self.certs, "/etc/ssl/certs")):
            subprocess.run(["mount", "--bind", str(own), system], check=True)

    def stop(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def start_wine(self):
        """One Wine server for the session, inside the namespace. Wine's
        services (the network adapters among them) run as its children, so
        they see the namespace's network and files, not the machine's."""
        environment = {"PATH": "/usr/bin:/bin", **WINE_ENVIRONMENT}
        _hide_other_wine_servers()
        # The server and the services live on after the run that started
        # them, holding what they inherited: a file, not the run's pipes,
        # which would stay open.
        with open(self.root / "wine.log", "wb") as log:
            subprocess.run(["wineserver", "-p"], check=True, env=environment, stdout=log, stderr=log)
            # The first run makes the Windows directory when there is none and
            # starts the services, so that Wine's own messages stay out of the tests.
            subprocess.run(command(), check=True, env=environment, stdin=subprocess.DEVNULL, stdout=log,
                           stderr=log, timeout=300)

    def stop_wine(self):
        environment = {"PATH": "/usr/bin:/bin", **WINE_ENVIRONMENT}
        subprocess.run(["wineserver", "-k"], env=environment, check=False)
        subprocess.run(["wineserver", "-w"], env=environment, check=False, timeout=60)

    # The bind mounts keep the inode, so these rewrite the files in place.
    def write_resolv(self, servers, extra=""):
        text = "".join(f"nameserver {s}\n" for s in servers) + extra
        with open(self.resolv, "w") as f:
            f.write(text)

    def write_resolv_text(self, text):
        with open(self.resolv, "w") as f:
            f.write(text)

    def write_hosts(self, mapping):
        with open(self.hosts, "w") as f:
            for name, address in mapping.items():
                f.write(f"{address} {name}\n")

    def _make_ca(self):
        # The CA signs with RSA. Wine's crypt32 (8.0) refuses an ECDSA
        # signature whose r or s is shorter than 32 octets (about one in 128
        # signatures), which would make a random certificate of a session
        # untrusted under Wine; the servers' own keys stay EC.
        openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes",
                 "-keyout", self.ca_key, "-out", self.ca_cert, "-days", "30", "-subj", "/CN=Quillfern Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        trust_store(self.certs, [self.ca_cert])

    def issue(self, name, sans, ca=True, days=30):
        """A key and certificate for a server, signed by the test CA (or
        self-signed); with days=-1 it expired a day ago."""
        key = self.root / f"{name}.key"
        cert = self.root / f"{name}.pem"
        san = ",".join(("IP:" if _is_ip(s) else "DNS:") + s for s in sans)
        if not ca:
            openssl(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", key, "-out", cert, "-days", "30", "-subj", f"/CN={sans[0]}",
                     "-addext", f"subjectAltName={san}"])
            return cert, key
        csr = self.root / f"{name}.csr"
        ext = self.root / f"{name}.ext"
        ext.write_text(f"subjectAltName={san}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        openssl(["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", key, "-out", csr, "-subj", f"/CN={sans[0]}"])
        openssl(["x509", "-req", "-in", csr, "-CA", self.ca_cert, "-CAkey", self.ca_key, "-CAcreateserial",
                 "-out", cert, "-days", str(days), "-extfile", ext])
        return cert, key


def _hide_other_wine_servers():
    """A server of the same Windows directory that runs outside the namespace
    (a unit-test run, a developer's persistent one) would take the session's
    programs and run their services outside. Wine finds its server through a
    socket in /run/user/UID when that exists, else in the directory of /tmp
    that the Windows directory's "wineserver" file names; an empty file
    system over it keeps the namespace's server apart."""
    runtime = pathlib.Path(f"/run/user/{os.getuid()}")
    if runtime.is_dir():
        place = runtime
    else:
        named = pathlib.Path(WINE_ENVIRONMENT["WINEPREFIX"]) / "wineserver"
        if not named.is_file():
            return  # a new Windows directory: no server uses it yet
        place = pathlib.Path("/tmp") / pathlib.Path(named.read_text().strip()).name
        place.mkdir(mode=0o700, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=700", "tmpfs", str(place)], check=True)


def trust_store(directory, certificates):
    """A system-style trust store: one bundle and hashed links. Under Wine,
    crypt32 makes each program's store of trusted roots from the first of the
    usual places it finds, here the bundle /etc/ssl/certs/ca-certificates.crt;
    nothing of it is kept in the Windows directory."""
    directory = pathlib.Path(directory)
    bundle = b"".join(pathlib.Path(c).read_bytes() for c in certificates)
    (directory / "ca-certificates.crt").write_bytes(bundle)
    for index, cert in enumerate(certificates):
        local = directory / f"test-ca-{index}.pem"
        shutil.copyfile(cert, local)
        digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(local)], check=True,
                                capture_output=True, text=True).stdout.strip()
        link = directory / f"{digest}.0"
        if link.exists() or link.is_symlink():
            link.unlink()
        link.symlink_to(local.name)


def openssl(args):
    subprocess.run(["openssl", *[str(a) for a in args]], check=True, capture_output=True)


def _is_ip(text):
    for family in (socket.AF_INET, socket.AF_INET6):
        try:
            socket.inet_pton(family, text)
            return True
        except OSError:
            pass
    return False


@dataclasses.dataclass
class Outcome:
    code: int
    err: str
    out: bytes
    seconds: float

    @property
    def lines(self):
        return self.err.split("\n")


# What a program built with -DQUILLFERN_SANITIZE=ON writes when it finds a
# leak, an invalid access or undefined behaviour, or when the leak check
# itself could not run; and one built with -DQUILLFERN_SANITIZE_THREADS=ON
# when it finds a data race, a lock taken in two orders or another fault of
# threads.
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "Sanitizer has encountered a fatal error", "WARNING: ThreadSanitizer",
                     "ERROR: ThreadSanitizer")

# The caller's sanitizer settings reach the program (a build without the
# sanitizers ignores them).
SANITIZER_SETTINGS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")


def environment(env=None):
    """What the program's environment holds: the path, UTC, the caller's
    sanitizer settings, Wine's for the Windows program, and `env`."""
    environment = {"PATH": "/usr/bin:/bin", "TZ": "UTC"}
    environment.update({name: os.environ[name] for name in SANITIZER_SETTINGS if name in os.environ})
    if WINE:
        environment.update(WINE_ENVIRONMENT)
    if env:
        environment.update(env)
    return environment


def run(*args, env=None, timeout=60, output=False):
    """Runs the program as a user would; standard output must stay empty
    (unless `output`: a run with --json writes its document there) and
    standard error must hold no sanitizer report."""
    started = time.monotonic()
    done = subprocess.run([*command(), *args], capture_output=True, timeout=timeout, env=environment(env),
                          stdin=subprocess.DEVNULL)
    # The program writes a line before anything else it does, so a run that
    # failed without a byte of output never reached it: now and then, on a
    # loaded machine, Wine's loader gives up on starting the process (status
    # 1 within some 20 ms). That start is tried again, a few times at most.
    for _ in range(3):
        if not (WINE and done.returncode != 0 and not done.stderr and not done.stdout):
            break
        started = time.monotonic()
        done = subprocess.run([*command(), *args], capture_output=True, timeout=timeout, env=environment(env),
                              stdin=subprocess.DEVNULL)
    outcome = Outcome(exit_status(done), done.stderr.decode("utf-8", "surrogateescape"), done.stdout,
                      time.monotonic() - started)
    assert output or outcome.out == b"", f"standard output is not empty: {outcome.out!r}"
    check_no_sanitizer_report(outcome.err)
    if WINE:
        # A line end is one line feed on Windows too, as in a console (which
        # shows it as a new line) so into a pipe or a file: the Windows
        # program's output is compared as it is, with no carriage return
        # removed, and one there would be a fault.
        assert "\r\n" not in outcome.err, f"a carriage return before a line feed: {outcome.err!r}"
    return outcome


def exit_status(done):
    """The program's exit status. Wine kills a process (SIGKILL) that ends
    while another of its threads is still inside the C library of the host
    (a name lookup of the DNS step that has not come back, say), and the
    status that the process gave is lost; Windows keeps it. The program ends
    with 1 exactly when its last line is a critical error, so under Wine that
    line tells the lost status."""
    if not (WINE and done.returncode == -signal.SIGKILL):
        return done.returncode
    return 1 if done.stderr.rstrip(b"\n").rsplit(b"\n", 1)[-1].startswith(b"Critical error: ") else 0


def check_no_sanitizer_report(stderr):
    found = [report for report in SANITIZER_REPORTS if report in stderr]
    assert not found, f"the sanitizers report {found}:\n{stderr}"


def stop_process(process):
    """Ends a server the tests started: politely first, then for good."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def free_port(kind=socket.SOCK_STREAM, host="127.0.0.1"):
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, kind) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_for_port(port, host="127.0.0.1", seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((host, port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {host}:{port}")


@contextlib.contextmanager
def veth_link(link, peer, setup):
    """A veth pair in the test namespace, both ends up, with the `ip`
    commands of `setup` (argument lists, such as ["addr", "add", ...]) run on
    it; removed again at the end, so that the namespace holds only lo. Skips
    the test when the kernel makes no veth link."""
    made = subprocess.run(["ip", "link", "add", link, "type", "veth", "peer", "name", peer], capture_output=True,
                          text=True)
    if made.returncode != 0:
        import pytest
        pytest.skip(f"the kernel makes no veth link: {made.stderr.strip()}")
    try:
        for arguments in (["link", "set", link, "up"], ["link", "set", peer, "up"], *setup):
            subprocess.run(["ip", *arguments], check=True)
        yield
    finally:
        subprocess.run(["ip", "link", "del", link], check=False)
