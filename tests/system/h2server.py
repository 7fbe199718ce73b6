"""A scripted DNS-over-HTTPS server that speaks HTTP/2 alone, as unbound does,
for what the HTTP/1.1 server of dohserver.py cannot show: which requests
share a connection as its streams, and a connection that ends under a
request. Built on the h2 package's protocol state machine (python3-h2); TLS
with ALPN h2 and a certificate from the rig's test CA.

`script(request)` returns the DNS message to answer with (status 200), or
None to leave the stream without an answer. With `gather`, the server holds
its answers on its first connection until that many requests have come on
it (two seconds at most), so that a test knows both queries are streams of
one connection before either is answered. With `answers_per_connection`,
the server ends a connection once it has answered that many requests on it:
with `goodbye=True` it first says so in a GOAWAY frame that names the last
stream it took (RFC 9113 section 6.8), otherwise it just closes the socket,
as a server that crashes or a middlebox that cuts the connection does.
"""

import base64
import socket
import ssl
import threading
import time
import urllib.parse

import h2.config
import h2.connection
import h2.events
import h2.exceptions

import servers


class Request:
    """One request as the server took it: the connection it came on (counted
    from 1), its stream, path, query parameters and header fields."""

    def __init__(self, connection, stream, headers):
        self.connection = connection
        self.stream = stream
        self.headers = [(name.decode(), value.decode()) for name, value in headers]
        fields = dict(self.headers)
        split = urllib.parse.urlsplit(fields.get(":path", ""))
        self.method = fields.get(":method")
        self.authority = fields.get(":authority")
        self.path = split.path
        self.params = urllib.parse.parse_qs(split.query, keep_blank_values=True)

    def query(self):
        text = self.params["dns"][0]
        return servers.Query(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)))


class H2Doh:
    """The server on `host`, a free port; `stop()` ends it."""

    def __init__(self, script, cert, key, host="127.0.0.1", gather=1, answers_per_connection=None, goodbye=False):
        self.script = script
        self.gather = gather
        self.answers_per_connection = answers_per_connection
        self.goodbye = goodbye
        self.requests = []
        self.connections = 0
        self._lock = threading.Lock()
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.context.set_alpn_protocols(["h2"])
        self.listener = socket.create_server((host, 0))
        self.port = self.listener.getsockname()[1]
        self._stopping = threading.Event()
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def url(self, path="/dns-query"):
        return f"https://dns.sample.test:{self.port}{path}"

    def requests_of(self, qtype):
        return [r for r in self.requests if r.query().qtype == qtype]

    def _accept(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
                number = self.connections
            worker = threading.Thread(target=self._serve, args=(conn, number), daemon=True)
            self._threads.append(worker)
            worker.start()

    def _serve(self, conn, number):
        conn.settimeout(10)
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                self._speak(tls, number)
        except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
            pass  # a client that gives up, or the cut that a test asked for

    def _speak(self, tls, number):
        protocol = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding=None))
        protocol.initiate_connection()
        tls.sendall(protocol.data_to_send())
        tls.settimeout(0.1)
        headers = {}
        pending = []
        first = None
        answered = 0
        while not self._stopping.is_set():
            try:
                data = tls.recv(65536)
                if not data:
                    return
            except socket.timeout:
                data = b""
            for event in protocol.receive_data(data) if data else ():
                if isinstance(event, h2.events.RequestReceived):
                    headers[event.stream_id] = event.headers
                elif isinstance(event, h2.events.StreamEnded) and event.stream_id in headers:
                    request = Request(number, event.stream_id, headers.pop(event.stream_id))
                    self.requests.append(request)
                    pending.append(request)
                    first = first or time.monotonic()
            gather = self.gather if number == 1 else 1
            if pending and (len(pending) >= gather or time.monotonic() - first > 2):
                for request in pending:
                    answer = self.script(request)
                    if answer is None:
                        continue
                    protocol.send_headers(request.stream, [(":status", "200"),
                                                           ("content-type", "application/dns-message"),
                                                           ("content-length", str(len(answer)))])
                    protocol.send_data(request.stream, answer, end_stream=True)
                    answered += 1
                    if answered == self.answers_per_connection:
                        if self.goodbye:
                            protocol.close_connection(last_stream_id=request.stream)
                        tls.sendall(protocol.data_to_send())
                        tls.shutdown(socket.SHUT_RDWR)
                        return
                pending = []
            tls.sendall(protocol.data_to_send())

    def stop(self):
        self._stopping.set()
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        for t in self._threads:
            t.join(timeout=5)
