"""Round trips of a Quillfern run, inside the private namespace that
bench/roundtrips creates.

The servers are the system-test rig's: unbound (plain DNS on 127.0.0.1:53,
DNS over HTTPS for dns.sample.test on 127.0.0.1:443, DNS over TLS on
127.0.0.1:853), a DNS-over-TLS front of unbound for dot.sample.test on
127.0.0.4:853 (DotFront below) and nginx (rdap.arin.net, the bootstrap service, on
127.0.0.3 and rdap.sample.test, the registry, on 127.0.0.2; HTTP/2, TLS 1.3,
gzip). Every name comes from DNS: /etc/hosts holds
localhost alone, /etc/resolv.conf names unbound, and unbound answers for the
servers' names. The trust store is the rig's test CA.

The slow wire (wire.py) holds every packet of uid 1000 for the delay, so each
of that user's round trips costs the delay; uid 1001 runs at loopback speed,
its packets through a twin wire without delay. Every name is looked up over
IPv4 only (the zone gives the servers no IPv6 address), and the capture of
each shape counts IPv6 packets, which would bypass the wire. Each command runs
as both users, interleaved, and

    round trips = (median wall on the wire - median wall off it) / delay.

Eight shapes of run: the system's resolver, DNS over HTTPS, DNS over TLS
(the front) or DNS over TLS (unbound) by name, with the bootstrap service
redirecting to the registry's host or to its own; each for the program, the
baseline when given and the standard tools doing the same work. Prints
figures and asserts nothing.

    bench/roundtrips BINARY [--baseline OTHER_BINARY] [--delay MS] [--runs N]
"""

import argparse
import contextlib
import os
import pathlib
import shutil
import socket
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
SYSTEM_TESTS = HERE.parent / "tests" / "system"
sys.path.insert(0, str(SYSTEM_TESTS))

import bench  # noqa: E402  (the packet reader of bench/run)
import rig  # noqa: E402
import rdapservers  # noqa: E402
import servers  # noqa: E402

NAME = "shop.sample.test"
IP = "198.51.100.7"
HANDLE = "NET-198-51-100-0-1"
DOH_NAME = "dns.sample.test"
# unbound's DNS over TLS holds its answers until the client has acknowledged
# the TLS 1.3 session tickets sent before them (Nagle's algorithm, which
# unbound turns off for DNS over HTTPS alone): one round trip that is the
# server's, and bind9 9.18 does the same. The DoT shapes ask a front that
# sends them at once (DotFront), and unbound's rows show the difference.
DOT_NAME, DOT_ADDRESS = "dot.sample.test", "127.0.0.4"
SLOW, FAST = 1000, 1001
SLOW_DEVICE, SLOW_ADDRESS = "wire0", "10.99.0.1"
FAST_DEVICE, FAST_ADDRESS = "wire1", "10.99.0.2"
BOOTSTRAP_URL = f"https://rdap.arin.net/bootstrap/ip/{IP}"
BOOTSTRAP = {
    "other": "return 302 https://rdap.sample.test/rdap/ip/$ip;",
    "own": "return 302 https://rdap.arin.net/rdap/ip/$ip;",
}
RECORD_HOST = {"other": "rdap.sample.test", "own": "rdap.arin.net"}

CURL = f"curl -sSL --compressed -o /dev/null {BOOTSTRAP_URL}"
DIG = f"dig +short {NAME} A && dig +short {NAME} HTTPS"
KDIG = f"kdig @{DOH_NAME} +https +tls-ca +tls-hostname={DOH_NAME} +noall +answer"
KDIGS = f"{KDIG} {NAME} A && {KDIG} {NAME} HTTPS"


def kdig_tls(server):
    kdig = f"kdig @{server} +tls +tls-ca +tls-hostname={server} +noall +answer"
    return f"{kdig} {NAME} A && {kdig} {NAME} HTTPS"


KDOTS, KDOTS_UNBOUND = kdig_tls(DOT_NAME), kdig_tls(DOH_NAME)

# (key, label, resolver argument, redirect, floor, target, standard tools, curl alone shown)
SHAPES = [
    ("plain-other", "system resolver, redirect to other host", None, "other", 8, 8, DIG, True),
    ("plain-own", "system resolver, redirect to own host", None, "own", 5, 5, DIG, True),
    ("doh-other", "DoH by name, redirect to other host", f"+{DOH_NAME}", "other", 9, 10, KDIGS, False),
    ("doh-own", "DoH by name, redirect to own host", f"+{DOH_NAME}", "own", 6, 7, KDIGS, False),
    ("dot-other", "DoT by name, redirect to other host", f"+tls://{DOT_NAME}", "other", 9, 10, KDOTS, False),
    ("dot-own", "DoT by name, redirect to own host", f"+tls://{DOT_NAME}", "own", 6, 7, KDOTS, False),
    ("dot-unbound-other", "DoT (unbound), redirect to other host", f"+tls://{DOH_NAME}", "other", 9, 10,
     KDOTS_UNBOUND, False),
    ("dot-unbound-own", "DoT (unbound), redirect to own host", f"+tls://{DOH_NAME}", "own", 6, 7, KDOTS_UNBOUND,
     False),
]
# Shapes that show a server's cost rather than the program's; bench/loss
# leaves them out.
SERVER_COMPARISONS = {"dot-unbound-other", "dot-unbound-own"}

# unbound answers for every server's name and lets the slow user in.
UNBOUND_EXTRA = f"""\
  access-control: 10.99.0.0/24 allow
  local-zone: "rdap.arin.net." static
  local-data: "rdap.arin.net. A {rdapservers.ARIN}"
"""
ZONE_EXTRA = f"\n; The registry and the DNS-over-TLS server of the benchmark.\nrdap A {rdapservers.SAMPLE}\n" \
    f"dot A {DOT_ADDRESS}\n"

ENVIRONMENT = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "TZ": "UTC", "LANG": "C.UTF-8"}


class DotFront:
    """DNS over TLS for DOT_NAME on DOT_ADDRESS:853 that hands each query to
    unbound's plain DNS over TCP at loopback speed and sends each answer the
    moment it has it: TCP_NODELAY, where unbound's own DNS over TLS leaves
    Nagle's algorithm on. Like unbound it sends TLS 1.3 session tickets
    (OpenSSL's two) before the first answer, so the one difference is the
    wait for their acknowledgement. `stop()` ends it."""

    def __init__(self, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.create_server((DOT_ADDRESS, 853))
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._speak, args=(conn,), daemon=True).start()

    def _speak(self, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(30)
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls, \
                    socket.create_connection(("127.0.0.1", 53), timeout=30) as upstream:
                upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                while (query := _framed(tls)) is not None:
                    upstream.sendall(query)
                    answer = _framed(upstream)
                    if answer is None:
                        return
                    tls.sendall(answer)
        except (OSError, ssl.SSLError):
            return

    def stop(self):
        self.listener.close()


def _framed(sock):
    """One DNS message over a stream with its two-octet length, or None at
    the stream's end."""
    message = b""
    need = 2
    while len(message) < need:
        chunk = sock.recv(need - len(message))
        if not chunk:
            return None
        message += chunk
        if len(message) == 2 and need == 2:
            need = 2 + struct.unpack("!H", message)[0]
    return message


def as_user(uid, command):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--", "sh", "-c", command]


def run_as(uid, command, timeout=60):
    """(exit status, standard output and error) of a shell command run as uid."""
    try:
        done = subprocess.run(as_user(uid, command), env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1, f"timed out after {timeout} s"
    return done.returncode, done.stdout + done.stderr


def timed(uid, command):
    """Wall time in seconds and exit status of one run."""
    started = time.perf_counter()
    done = subprocess.run(as_user(uid, command), env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started, done.returncode


def start_wire(device, address, table, uid, delay, loss=0, rule=True):
    """A wire for one uid (see wire.py): its packets to 127.0.0.0/8 go
    through the device, from the address, are held for the delay and lose
    `loss` percent of them. A wire that replaces an ended one of the same
    device keeps the uid's routing rule (rule=False)."""
    wire = subprocess.Popen([sys.executable, str(HERE / "wire.py"), device, str(delay), str(loss)],
                            stdout=subprocess.PIPE, text=True)
    if wire.stdout.readline().strip() != "ready":
        raise RuntimeError(f"the wire {device} did not start")
    commands = [
        f"ip addr add {address}/32 dev {device}",
        f"ip link set {device} up",
        f"sysctl -qw net.ipv4.conf.{device}.route_localnet=1 net.ipv4.conf.{device}.accept_local=1",
        f"sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.{device}.rp_filter=0",
        f"ip route add 127.0.0.0/8 dev {device} src {address} table {table}"]
    if rule:
        commands.append(f"ip rule add uidrange {uid}-{uid} lookup {table} pref {table - 50}")
    for command in commands:
        subprocess.run(command.split(), check=True)
    return wire


def start_wires(delay):
    """The slow wire for uid 1000, and for uid 1001 the same path without
    delay. On plain lo, curl 7.88 (HTTP/2) now and then sits idle for 200 ms
    after the whole answer to the redirect's second request has arrived on
    the same connection (about every other run; not once when each segment
    arrives on its own, as through a wire); the twin wire keeps that out of
    the wall times off the wire, so that the two differ by the delay alone.
    The local table moves behind the users' rules."""
    wires = [start_wire(SLOW_DEVICE, SLOW_ADDRESS, 100, SLOW, delay),
             start_wire(FAST_DEVICE, FAST_ADDRESS, 101, FAST, 0)]
    subprocess.run("ip rule del pref 0 lookup local".split(), check=True)
    subprocess.run("ip rule add pref 100 lookup local".split(), check=True)
    return wires


def offers_tls13(address, name, port=443):
    """Whether the server at address:port completes a TLS 1.3 handshake for
    name with a certificate that the namespace's trust store accepts."""
    done = subprocess.run(["openssl", "s_client", "-connect", f"{address}:{port}", "-servername", name, "-tls1_3",
                           "-CApath", "/etc/ssl/certs", "-verify_return_error", "-brief"],
                          input="", capture_output=True, text=True, timeout=30)
    return done.returncode == 0 and "TLSv1.3" in done.stdout + done.stderr


def check_program(label, command, redirect):
    """A run on the wire and one off it must end with the RDAP record from
    the expected host. Returns the problem, or None."""
    for uid in (SLOW, FAST):
        code, text = run_as(uid, command)
        lines = [line for line in text.splitlines() if line.strip()]
        source = f"Whois record source: {RECORD_HOST[redirect]}"
        if code != 0 or source not in text or HANDLE not in text.split(source)[-1] or \
                any(line.startswith(("Critical error", "ERROR")) for line in lines):
            return f"{label} as uid {uid}: exit {code}, expected '{source}' and {HANDLE}:\n" + \
                "\n".join("    " + line for line in lines[-25:])
    return None


def check_tools(label, command, expect):
    for uid in (SLOW, FAST):
        code, text = run_as(uid, command)
        missing = [e for e in expect if e not in text]
        if code != 0 or missing:
            return f"{label} as uid {uid}: exit {code}, missing {missing}:\n" + \
                "\n".join("    " + line for line in text.splitlines()[-25:])
    return None


def measure(rows, runs):
    """Wall times of each command on the wire and off it: each run of a
    command on the wire next to one off it, in alternating order, so that a
    change in the machine's load hits both alike."""
    walls = {name: {SLOW: [], FAST: []} for name, _ in rows}
    failed = {name: 0 for name, _ in rows}
    for r in range(runs):
        for name, command in rows:
            for uid in ((SLOW, FAST) if r % 2 == 0 else (FAST, SLOW)):
                wall, code = timed(uid, command)
                walls[name][uid].append(wall)
                failed[name] += code != 0
    return {name: {"wire": statistics.median(walls[name][SLOW]), "off": statistics.median(walls[name][FAST]),
                   "failed": failed[name]} for name, _ in rows}


def capture(command, nginx):
    """What one run on the wire puts on lo, where every answer of the servers
    passes (the slow user's own packets arrive through the wire's device):
    DNS answers over UDP, TCP connections accepted, TLS versions, IPv6
    packets; and the requests that nginx logged."""
    if shutil.which("tcpdump") is None:
        return "no tcpdump, no capture"
    pcap = tempfile.NamedTemporaryFile(suffix=".pcap", delete=False).name
    dump = subprocess.Popen(["tcpdump", "-i", "lo", "--immediate-mode", "-U", "-n", "-s", "2048", "-w", pcap],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    dump.stderr.readline()  # "listening on lo"
    time.sleep(0.2)
    logged = len(nginx.requests())
    code, _ = run_as(SLOW, command)
    time.sleep(0.3)
    dump.terminate()
    dump.wait()
    dns_answers = v6 = 0
    accepted, versions = [], []
    for family, protocol, source, destination, flags, payload in bench.packets(pcap):
        if family == 6:
            v6 += 1
        elif protocol == "udp":
            dns_answers += source[1] == 53
        elif flags & 0x12 == 0x12:  # SYN+ACK: a connection accepted
            if destination[0] != SLOW_ADDRESS:
                continue  # not the run's own: the DNS-over-TLS front's to unbound
            accepted.append(f"{source[0]}:{source[1]}")
        else:
            hello = bench.tls_hello(payload)
            if hello and hello[0] == "server":
                versions.append({0x0304: "1.3", 0x0303: "1.2"}.get(hello[1], hex(hello[1])) + " retry" * hello[2])
    os.unlink(pcap)
    requests = nginx.requests()[logged:]
    http = ", ".join(f"{r.host}{r.uri.split('/ip/')[0]}/ {r.status} {r.protocol}" for r in requests) or "-"
    return (f"exit {code}; DNS answers over UDP: {dns_answers}; TCP connections: {len(accepted)} "
            f"({', '.join(accepted) or '-'}); TLS: {', '.join(versions) or '-'}; IPv6 packets: {v6}; "
            f"nginx: {http}")


def cell(result, delay):
    if result is None:
        return "FAILED"
    trips = (result["wire"] - result["off"]) * 1000 / delay
    mark = f" !{result['failed']} failed" if result["failed"] else ""
    return f"{trips:4.1f} ({result['wire'] * 1000:5.0f}/{result['off'] * 1000:4.0f} ms){mark}"


def copy_program(source, directory):
    """A copy that the slow and the fast user may run."""
    directory.mkdir(mode=0o755)
    target = directory / "quillfern"
    shutil.copyfile(source, target)
    target.chmod(0o755)
    return str(target)


def print_problems(problems):
    """The commands that did not do their work, after the figures."""
    if problems:
        print()
        print("!!! FAILED: these commands did not do the work and were not timed !!!")
        for problem in problems:
            print(problem)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--baseline")
    parser.add_argument("--delay", type=int, default=100, help="milliseconds per round trip (100)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command on and off the wire (5)")
    parser.add_argument("--exec", dest="command",
                        help="run this shell command (as root) in the prepared namespace instead of the "
                             "benchmark; setpriv --reuid=1000 --regid=1000 --clear-groups runs on the wire")
    parser.add_argument("--redirect", choices=sorted(BOOTSTRAP), default="other",
                        help="with --exec: where the bootstrap service redirects (other: rdap.sample.test)")
    options = parser.parse_args()
    if options.delay < 1 or options.runs < 1:
        parser.error("--delay and --runs take a positive number")
    binary = os.path.realpath(options.binary)
    baseline = os.path.realpath(options.baseline) if options.baseline else None
    with servers_on_wires(binary, options.delay) as (nginx, programs, _):
        if options.command:
            nginx.start(BOOTSTRAP[options.redirect])
            subprocess.run(options.command, shell=True, check=False)
            return
        run(binary, copy_program(binary, programs / "program"),
            baseline and (baseline, copy_program(baseline, programs / "baseline")), options.delay, options.runs,
            nginx)


@contextlib.contextmanager
def servers_on_wires(binary, delay):
    """The namespace with its servers (nginx not yet started) and the two
    wires; yields nginx, a directory for copies of the programs that both
    users may run, and the wires (the slow one first). Everything is stopped
    and removed at the end."""
    os.environ["QUILLFERN_RIG"] = "namespace"
    rig.BINARY = binary
    rig.check_namespace()

    programs = pathlib.Path(tempfile.mkdtemp(prefix="roundtrips-"))
    programs.chmod(0o755)
    namespace = rig.Rig()
    namespace.start()
    wires, unbound, front, nginx = [], None, None, None
    try:
        # Names from DNS only.
        namespace.hosts.write_text("127.0.0.1 localhost\n")
        zone = namespace.root / "roundtrips.zone"
        zone.write_text(servers.ZONE.read_text() + ZONE_EXTRA)
        servers.ZONE = zone
        wires = start_wires(delay)
        unbound = servers.Unbound(namespace)
        conf = unbound.conf.read_text()
        anchor = "  access-control: ::1/128 allow\n"
        if anchor not in conf:
            raise RuntimeError("the rig's unbound configuration has changed: no access-control line for ::1")
        unbound.conf.write_text(conf.replace(anchor, anchor + UNBOUND_EXTRA))
        unbound.start()
        front = DotFront(*namespace.issue(DOT_NAME, [DOT_NAME]))
        nginx = rdapservers.Nginx(namespace)
        yield nginx, programs, wires
    finally:
        if nginx:
            nginx.stop()
        if front:
            front.stop()
        if unbound:
            unbound.stop()
        for wire in wires:
            rig.stop_process(wire)
        namespace.stop()
        shutil.rmtree(programs, ignore_errors=True)


def run(binary, program, baseline, delay, runs, nginx):
    print(f"Round trips of Quillfern: {delay} ms per round trip on the wire (uid {SLOW}), loopback speed "
          f"off it (uid {FAST}, a wire without delay)")
    print(f"program:  {binary}")
    if baseline:
        print(f"baseline: {baseline[0]}")
    print(f"{runs} runs of each command on and off the wire, interleaved; medians; "
          f"round trips = (wall on the wire - wall off it) / {delay} ms; {os.cpu_count()} CPUs")
    problems, results, packets = [], {}, {}
    for redirect in ("other", "own"):
        nginx.stop()
        nginx.start(BOOTSTRAP[redirect])
        if redirect == "other":
            tls = [f"{name}:{port} {'yes' if offers_tls13(address, name, port) else 'NO'}"
                   for address, name, port in (("127.0.0.1", DOH_NAME, 443), (DOT_ADDRESS, DOT_NAME, 853),
                                               ("127.0.0.1", DOH_NAME, 853), (rdapservers.ARIN, "rdap.arin.net", 443),
                                               (rdapservers.SAMPLE, "rdap.sample.test", 443))]
            print(f"TLS 1.3 offered: {', '.join(tls)}")
        for key, label, resolver, shape_redirect, _, _, tools, curl_alone in SHAPES:
            if shape_redirect != redirect:
                continue
            args = f"{resolver} {NAME}" if resolver else NAME
            rows = []
            for name, path in (("program", program), ("baseline", baseline and baseline[1])):
                if not path:
                    continue
                problem = check_program(f"{label}: {name}", f"{path} {args}", redirect)
                if problem:
                    print(f"!!! FAILED, not timed: {problem}", flush=True)
                    problems.append(problem)
                else:
                    rows.append((name, f"{path} {args}"))
            expect = [IP, HANDLE]
            problem = check_tools(f"{label}: standard tools", tools + " && " + CURL.replace(" -o /dev/null", ""),
                                  expect)
            if problem:
                print(f"!!! FAILED, not timed: {problem}", flush=True)
                problems.append(problem)
            else:
                rows.append(("tools", f"{tools} && {CURL}"))
            if curl_alone:
                rows.append(("curl", CURL))
            if key == "plain-other":
                rows.append(("dig", f"dig +short {NAME} A"))
            results[key] = measure(rows, runs)
            packets[key] = [(name, capture(f"{path} {args}", nginx))
                            for name, path in (("program", program), ("baseline", baseline and baseline[1]))
                            if path]

    print()
    columns = ["program"] + (["baseline"] if baseline else []) + ["standard tools", "curl alone"]
    keys = ["program"] + (["baseline"] if baseline else []) + ["tools", "curl"]
    print(f"{'shape':<40} {'floor':>5} {'target':>6}  " + "  ".join(f"{c:<25}" for c in columns))
    for key, label, _, _, floor, target, _, _ in SHAPES:
        found = results.get(key, {})
        cells = [cell(found.get(k), delay) if k in found else ("-" if k == "curl" else "FAILED") for k in keys]
        print(f"{label:<40} {floor:>5} {'<= ' + str(target):>6}  " + "  ".join(f"{c:<25}" for c in cells))
    print("cells: round trips (median wall on the wire / off it)")
    print("standard tools: system resolver: dig A, dig HTTPS, then curl -sSL --compressed of "
          f"{BOOTSTRAP_URL}; DoH: kdig @{DOH_NAME} +https for A and HTTPS, then the same curl; "
          f"DoT: the same with kdig +tls (@{DOT_NAME}, the front, or @{DOH_NAME}, unbound)")
    if "dig" in results.get("plain-other", {}):
        print(f"calibration: dig A alone, {cell(results['plain-other']['dig'], delay)} (1 round trip)")
    print()
    print("packets of one run on the wire (tcpdump on lo):")
    for key, label, *_ in SHAPES:
        for name, summary in packets.get(key, []):
            print(f"  {label}, {name}: {summary}")
    print_problems(problems)


if __name__ == "__main__":
    main()
