"""Scripted DNS-over-HTTPS servers for the system tests: HTTPS over HTTP/1.1
on loopback, with a certificate from the rig's test CA (or a self-signed one),
whose responses a test writes byte for byte.

`script(request)` returns the raw bytes to send back (see `reply()`), None to
send nothing, or `Hold(bytes)` to send those bytes; after None or Hold the
connection stays open and silent until the server stops. It may also return
`Stream(chunks)`: the chunks are sent one after another, without end if the
iterable has none, until the client goes away or the server stops. Every
request is kept in `requests`.
"""

import base64
import socket
import ssl
import threading
import urllib.parse

import servers

# The request head is small; a client that sends more is not ours.
MAX_HEAD = 16384


class Request:
    """What the server saw: the request line's parts and the header fields in order."""

    def __init__(self, head):
        lines = head.decode("latin-1").split("\r\n")
        self.method, self.target, self.version = lines[0].split(" ", 2)
        self.headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:] if line]
        split = urllib.parse.urlsplit(self.target)
        self.path = split.path
        self.params = urllib.parse.parse_qs(split.query, keep_blank_values=True)

    def header_names(self):
        return [name.lower() for name, _ in self.headers]

    def header(self, name):
        values = [value for key, value in self.headers if key.lower() == name.lower()]
        return values[0] if len(values) == 1 else values or None

    def dns_wire(self):
        """The DNS query of an RFC 8484 GET ("dns", base64url without padding)."""
        text = self.params["dns"][0]
        return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))

    def query(self):
        return servers.Query(self.dns_wire())


class Hold(bytes):
    """Bytes after which the server falls silent, holding the connection open."""


class Stream:
    """Chunks of a response sent one by one, for answers that never end."""

    def __init__(self, chunks):
        self.chunks = chunks


def reply(status=200, body=b"", content_type="application/dns-message", headers=()):
    """A whole HTTP/1.1 response that closes the connection; `headers` are
    more (name, value) pairs."""
    reason = {200: "OK", 302: "Found", 404: "Not Found"}.get(status, "Status")
    more = "".join(f"{name}: {value}\r\n" for name, value in headers)
    head = (f"HTTP/1.1 {status} {reason}\r\nContent-Type: {content_type}\r\n{more}"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n")
    return head.encode("latin-1") + body


class ScriptedDoh:
    """An HTTPS server on `host`, a free port unless one is given."""

    def __init__(self, script, cert, key, host="127.0.0.1", port=0):
        self.script = script
        self.requests = []
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.context.set_alpn_protocols(["http/1.1"])
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self._stopping = threading.Event()
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def requests_of(self, qtype):
        """The requests whose query asks for that type: one lookup's, when its
        redirects keep the query. The program's two lookups ask at the same
        time, so the order of all requests is no one's."""
        return [r for r in self.requests if "dns" in r.params and r.query().qtype == qtype]

    def url(self, path="/dns-query"):
        return f"https://dns.sample.test:{self.port}{path}"

    def _accept(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            worker = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(worker)
            worker.start()

    def _serve(self, conn):
        conn.settimeout(10)
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                head = _read_head(tls)
                if head is None:
                    return
                request = Request(head)
                self.requests.append(request)
                answer = self.script(request)
                if isinstance(answer, Stream):
                    for chunk in answer.chunks:
                        if self._stopping.is_set():
                            break
                        tls.sendall(chunk)
                    return
                if answer:
                    tls.sendall(answer)
                if answer is None or isinstance(answer, Hold):
                    self._stopping.wait(30)
        except (OSError, ssl.SSLError, ValueError):
            pass  # a client that gives up (a rejected certificate, a time-out)

    def stop(self):
        self._stopping.set()
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.listener.close()
        for t in self._threads:
            t.join(timeout=5)


def _read_head(tls):
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            return None
        chunk = tls.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data.split(b"\r\n\r\n", 1)[0]
