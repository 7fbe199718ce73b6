"""RDAP servers for the system tests, all on loopback inside the namespace:

- `Nginx`: a real nginx with two HTTPS servers (HTTP/2, gzip), from
  data/rdap/nginx.conf: rdap.arin.net, the program's default bootstrap
  service, whose answer to /bootstrap/ip/ each test chooses, and
  rdap.sample.test, the registry, with one path per kind of answer. Every
  request is logged with the header fields that the tests look at.
- `ConnectProxy`: an HTTP proxy that only tunnels (CONNECT) and records the
  targets it was asked for; made with credentials, it demands them (Basic, or
  a scheme that it names); made with a refusal, it refuses every request.

unbound, the namespace's resolver, holds 127.0.0.1:443 for DNS over HTTPS, so
while these servers run rdap.arin.net is moved to an address of its own.
"""

import base64
import dataclasses
import gzip
import pathlib
import select
import socket
import subprocess
import tempfile
import threading
import time

import pytest

import rig

DATA = pathlib.Path(__file__).resolve().parent / "data" / "rdap"
ARIN = "127.0.0.3"
SAMPLE = rig.HOSTS["rdap.sample.test"]
MAX_HOPS = 12


@dataclasses.dataclass
class Request:
    """One line of nginx's access log."""
    host: str
    method: str
    uri: str
    protocol: str
    status: int
    referer: str
    accept_encoding: str
    accept: str
    user_agent: str
    cookie: str
    content_encoding: str
    connection: int = 0
    order: int = 0
    port: int = 0


def hop_locations():
    return "\n    ".join(
        f"location ~ ^/hop/{n}/(?<rest>.*)$ {{ return 302 https://rdap.sample.test/hop/{n - 1}/$rest; }}"
        for n in range(1, MAX_HOPS + 1))


class Nginx:
    """nginx with the two RDAP servers; `start` for each test, `stop` after it."""

    def __init__(self, namespace):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="nginx-", dir=namespace.root))
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            (self.dir / sub).mkdir()
        self.certs = {
            "trusted": namespace.issue("rdap.arin.net", ["rdap.arin.net"]),
            "self-signed": namespace.issue("rdap.arin.net-self", ["rdap.arin.net"], ca=False),
            "wrong-name": namespace.issue("rdap.arin.net-other", ["other.sample.test"]),
            "expired": namespace.issue("rdap.arin.net-expired", ["rdap.arin.net"], days=-1),
        }
        self.sample_cert = namespace.issue("rdap.sample.test", ["rdap.sample.test"])
        self.ca_cert = namespace.ca_cert
        (self.dir / "empty").write_bytes(b"")
        # Twenty kilobytes of record at 512 bytes a second.
        (self.dir / "slow.json").write_text('{"handle": "NET-SLOW", "remarks": "' + "x" * 20000 + '"}')
        # 17 MiB of blanks inside a valid record: a few kilobytes with gzip.
        (self.dir / "huge.json").write_bytes(b'{"handle": "NET-HUGE"' + b" " * (17 << 20) + b"}")
        # The record in gzip, whole and damaged, for /gzip/<form>/.
        record = (DATA / "network.json").read_bytes()
        packed = gzip.compress(record)
        half = len(record) // 2
        for form, body in (("whole", packed),
                           ("two-members", gzip.compress(record[:half]) + gzip.compress(record[half:])),
                           ("cut", packed[:len(packed) // 2]),
                           ("no-trailer", packed[:-8])):
            (self.dir / f"{form}.json.gz").write_bytes(body)
        self.conf = self.dir / "nginx.conf"
        self.log = self.dir / "access.log"
        self.error_log = self.dir / "error.log"
        self.process = None

    def start(self, bootstrap, certificate="trusted", client_certificate=False):
        """Starts nginx; `bootstrap` holds the directives that answer
        /bootstrap/ip/<ip> on rdap.arin.net ($ip is the address). With
        `client_certificate` both servers ask for a client certificate signed
        by the test CA, and take a client that has none."""
        cert, key = self.certs[certificate]
        sample_cert, sample_key = self.sample_cert
        text = (DATA / "nginx.conf").read_text()
        asking = f"ssl_verify_client optional; ssl_client_certificate {self.ca_cert};" if client_certificate else ""
        for name, value in (("@DIR@", self.dir), ("@DATA@", DATA), ("@ARIN@", ARIN), ("@SAMPLE@", SAMPLE),
                            ("@ARIN_CERT@", cert), ("@ARIN_KEY@", key), ("@SAMPLE_CERT@", sample_cert),
                            ("@SAMPLE_KEY@", sample_key), ("@BOOTSTRAP@", bootstrap), ("@HOPS@", hop_locations()),
                            ("@CLIENT_CERTIFICATE@", asking)):
            text = text.replace(name, str(value))
        self.conf.write_text(text)
        self.log.write_text("")
        self.process = subprocess.Popen(["nginx", "-p", str(self.dir), "-c", str(self.conf), "-e",
                                         str(self.error_log)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            rig.wait_for_port(443, host=ARIN)
            rig.wait_for_port(443, host=SAMPLE)
        except RuntimeError:
            self.stop()
            raise RuntimeError(f"nginx did not start: {self.errors()}")
        return self

    def stop(self):
        rig.stop_process(self.process)
        self.process = None

    def errors(self):
        stderr = ""
        if self.process and self.process.poll() is not None and self.process.stderr:
            stderr = self.process.stderr.read().decode(errors="replace")
        return stderr + (self.error_log.read_text(errors="replace") if self.error_log.exists() else "")

    def requests(self):
        """The requests so far, in the order they were sent; "" for a header
        field not sent. nginx may write a line only after the program has
        ended, so the log is read until it stops growing."""
        text = self._settled_log()
        out = []
        for line in text.splitlines():
            fields = ["" if f == "-" else f for f in line.split("\t")]
            fields[4] = int(fields[4])
            fields[11] = int(fields[11])
            fields[12] = int(fields[12])
            fields[13] = int(fields[13])
            out.append(Request(*fields))
        return sorted(out, key=lambda r: (r.connection, r.order))

    def _settled_log(self):
        deadline = time.monotonic() + 2.0
        last = self.log.read_text() if self.log.exists() else ""
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = self.log.read_text() if self.log.exists() else ""
            if now == last:
                return now
            last = now
        return last


@pytest.fixture(scope="module")
def rdap_servers(namespace):
    """The servers' files and certificates, and rdap.arin.net on its own address."""
    namespace.write_hosts({**rig.HOSTS, "rdap.arin.net": ARIN})
    server = Nginx(namespace)
    yield server
    server.stop()
    namespace.write_hosts(rig.HOSTS)


@pytest.fixture
def nginx(rdap_servers):
    """Starts nginx for one test with the test's bootstrap answer."""
    def start(bootstrap, certificate="trusted", client_certificate=False):
        return rdap_servers.start(bootstrap, certificate, client_certificate)
    yield start
    rdap_servers.stop()


class ConnectProxy:
    """A proxy on loopback that tunnels (CONNECT) and forwards plain http
    GETs; `targets` lists each request's method and target, `authorizations`
    the Proxy-Authorization field of each ("" for none).

    With `credentials` ("user:password") a request without them is answered
    407 with the challenges of `schemes` (Proxy-Authenticate fields), one with
    others 407 as well, and the connection closed. With `refusal` (a status
    line and fields) every request is answered so, its connection closed."""

    def __init__(self, credentials=None, schemes=('Basic realm="quillfern-test"',), refusal=None):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.demands = credentials is not None
        # A proxy that offers no Basic challenge takes no Basic answer either.
        self.expected = None
        if credentials is not None and any(scheme.startswith("Basic") for scheme in schemes):
            self.expected = "Basic " + base64.b64encode(credentials.encode()).decode()
        self.challenge = "".join(f"Proxy-Authenticate: {scheme}\r\n" for scheme in schemes).encode()
        self.refusal = refusal
        self.targets = []
        self.authorizations = []
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while self.running:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            request_line, *lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            method, target, _ = (request_line.split(" ") + ["", ""])[:3]
            self.targets.append(f"{method} {target}")
            fields = dict((name.strip().lower(), value.strip()) for name, _, value in
                          (line.partition(":") for line in lines))
            self.authorizations.append(fields.get("proxy-authorization", ""))
            if self.refusal is not None:
                client.sendall(self.refusal.encode() + b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
            if self.demands and self.authorizations[-1] != self.expected:
                client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n" + self.challenge +
                               b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
            if method == "GET" and target.startswith("http://"):
                self._forward(client, target, lines)
                return
            if method != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            host, _, port = target.rpartition(":")
            try:
                upstream = socket.create_connection((host, int(port)), timeout=5)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = head.split(b"\r\n\r\n", 1)[1]
                if rest:
                    upstream.sendall(rest)
                self._relay(client, upstream)

    @staticmethod
    def _forward(client, target, lines):
        """A plain http request, sent on in origin form without the proxy's
        own field; the answer is relayed until the server closes."""
        authority, _, path = target[len("http://"):].partition("/")
        host, _, port = authority.partition(":")
        fields = [line for line in lines if line and not line.lower().startswith(("proxy-", "connection:"))]
        request = "\r\n".join([f"GET /{path} HTTP/1.1", *fields, "Connection: close", "", ""])
        try:
            upstream = socket.create_connection((host, int(port or 80)), timeout=5)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            upstream.sendall(request.encode("latin-1"))
            ConnectProxy._relay(upstream, client)

    @staticmethod
    def _relay(a, b):
        # A reset from either side (a close with data still unread sends
        # one) ends the relay as a close does.
        peers = {a: b, b: a}
        while True:
            ready, _, _ = select.select(list(peers), [], [], 10)
            if not ready:
                return
            for sock in ready:
                try:
                    data = sock.recv(65536)
                    if not data:
                        return
                    peers[sock].sendall(data)
                except ConnectionError:
                    return

    def stop(self):
        self.running = False
        self.listener.close()


@pytest.fixture
def connect_proxy():
    proxy = ConnectProxy()
    yield proxy
    proxy.stop()


# An escape, a blank, an "@" and a ":" in the credentials, as a proxy URL
# must carry them escaped.
PROXY_CREDENTIALS = "proxy user:p@ss:word"


@pytest.fixture
def authenticating_proxy():
    proxy = ConnectProxy(credentials=PROXY_CREDENTIALS)
    yield proxy
    proxy.stop()


@pytest.fixture
def make_proxy():
    """Starts ConnectProxy(**arguments) for one test."""
    proxies = []

    def start(**arguments):
        proxies.append(ConnectProxy(**arguments))
        return proxies[-1]
    yield start
    for proxy in proxies:
        proxy.stop()
