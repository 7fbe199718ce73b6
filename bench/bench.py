"""Quillfern next to the standard tools, inside the private namespace that
bench/run creates: unbound (plain DNS on 127.0.0.1:53, DNS over HTTPS on
127.0.0.1:443) and nginx (rdap.arin.net and rdap.sample.test over HTTP/2 with
gzip) from the system-test rig, and a trust store as large as the machine's:
every root of /etc/ssl/certs plus the rig's test CA, as one bundle and as a
hashed directory.

Prints medians from hyperfine, the ratios, peak memory, a scale check (500 A
records, an RDAP record with 5,000 entities) and, with tcpdump, the packets of
one run; with --baseline, the CPU time and peak memory of the program next to
another build's, their runs interleaved. Asserts nothing.

    bench/run [BINARY] [--runs N] [--baseline OTHER_BINARY] [--exec COMMAND]

With --exec, runs COMMAND in the prepared namespace instead (to profile).
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SYSTEM_TESTS = HERE.parent / "tests" / "system"
sys.path.insert(0, str(SYSTEM_TESTS))

import rig  # noqa: E402
import rdapservers  # noqa: E402
import servers  # noqa: E402

NAME = "shop.sample.test"
MANY = "many.sample.test"
MANY_COUNT = 500
BIG = "big.sample.test"
BIG_IP = "198.18.2.1"
ENTITIES = 5000
RDAP_URL = "https://rdap.arin.net/bootstrap/ip/198.51.100.7"
BIG_RDAP_URL = f"https://rdap.arin.net/bootstrap/ip/{BIG_IP}"
DOH = "+dns.sample.test"
KDIG_HTTPS = "kdig @127.0.0.1 +https +tls-ca +tls-hostname=dns.sample.test +noall +answer"
CURL = "curl -sSL --compressed -o /dev/null"
# The bootstrap answer: the address of BIG goes to the large record.
BOOTSTRAP = (f"if ($ip = {BIG_IP}) {{ return 302 https://rdap.sample.test/huge/ip/$ip; }} "
             "return 302 https://rdap.sample.test/rdap/ip/$ip;")


def many_zone():
    """The test zone plus a name with 500 A records and one whose record is
    large, in 198.18.0.0/15 (the benchmarking range)."""
    many, big = MANY.split(".")[0], BIG.split(".")[0]
    text = servers.ZONE.read_text()
    text += f'\n{many} HTTPS 1 . alpn="h2"\n{big} HTTPS 1 . alpn="h2"\n{big} A {BIG_IP}\n'
    for i in range(MANY_COUNT):
        n = i + 1
        text += f"{many} A 198.18.{n // 256}.{n % 256}\n"
    return text


def large_record():
    """A network record with 5,000 entities, a few megabytes."""
    base = json.loads((rdapservers.DATA / "network.json").read_text())
    entity = base["entities"][0]
    entities = []
    for i in range(ENTITIES):
        e = json.loads(json.dumps(entity))
        e["handle"] = f"LNT-{i}"
        e["remarks"] = [{"description": ["x" * 400]}]
        entities.append(e)
    base["entities"] = entities
    return json.dumps(base, indent=1).encode()


def full_trust_store(namespace, system_bundle):
    """The machine's roots next to the test CA, in the bundle and the hashed
    directory that the rig mounted over /etc/ssl/certs."""
    certs = namespace.certs
    test_ca = namespace.ca_cert.read_bytes()
    (certs / "ca-certificates.crt").write_bytes(system_bundle + b"\n" + test_ca)
    count = system_bundle.count(b"BEGIN CERTIFICATE") + 1
    hashed = len([p for p in certs.iterdir() if p.name[-2:-1] == "." and p.name[-1].isdigit()])
    return count, hashed


def check(command, expect):
    done = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=60)
    text = done.stdout + done.stderr
    if done.returncode != 0 or expect not in text:
        raise RuntimeError(f"{command!r} failed ({done.returncode}):\n{text[-2000:]}")


def hyperfine(commands, runs, rounds=3):
    """Median wall time and mean CPU time of each command. The runs are split
    into rounds of one hyperfine run each, so that a change in the machine's
    load hits every command alike."""
    times = {name: [] for name, _ in commands}
    cpu = {name: [] for name, _ in commands}
    for _ in range(rounds):
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            args = ["hyperfine", "--style", "none", "--warmup", "3", "--runs", str(max(2, runs // rounds)),
                    "--export-json", out.name]
            for name, command in commands:
                args += ["-n", name, command]
            done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"hyperfine failed:\n{done.stderr}")
            for result in json.load(open(out.name))["results"]:
                times[result["command"]] += result["times"]
                # hyperfine keeps only the means of the CPU times.
                cpu[result["command"]].append(result["user"] + result["system"])
    return {name: {"median": statistics.median(times[name]), "cpu": statistics.mean(cpu[name])}
            for name, _ in commands}


def peak_memory(command, times=5):
    """The largest maximum resident set size of one process of the command, in
    KiB: the median over a few runs."""
    values = []
    for _ in range(times):
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", command + " >/dev/null 2>&1"],
                              capture_output=True, text=True, check=True)
        values.append(int(done.stderr.strip().splitlines()[-1]))
    return int(statistics.median(values))


def table(rows, results, memory):
    print(f"{'command':<34} {'median':>9} {'CPU mean':>9} {'max RSS':>9}")
    for name, _ in rows:
        r = results[name]
        print(f"{name:<34} {r['median'] * 1000:7.1f}ms {r['cpu'] * 1000:7.1f}ms {memory[name] / 1024:6.1f}MiB")


def ratio(results, a, b):
    """The ratio of the medians, and in brackets that of the CPU times, which
    a busy machine disturbs less."""
    return f'{results[a]["median"] / results[b]["median"]:.2f} ({results[a]["cpu"] / results[b]["cpu"]:.2f} CPU)'


def tls_hello(payload):
    """("client"|"server", version, retry) for a TLS record that starts with a
    ClientHello or ServerHello, else None. RFC 8446 section 4.1: TLS 1.3 shows
    as supported_versions 0x0304 in the ServerHello; a HelloRetryRequest is a
    ServerHello with a fixed random."""
    if len(payload) < 44 or payload[0] != 0x16 or payload[5] not in (1, 2):
        return None
    if payload[5] == 1:
        return ("client", None, False)
    retry = payload[11:43] == bytes.fromhex("cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c")
    at = 43
    at += 1 + payload[at] + 3  # session id, cipher suite, compression
    end = at + 2 + int.from_bytes(payload[at:at + 2], "big")
    at += 2
    version = int.from_bytes(payload[9:11], "big")
    while at + 4 <= min(end, len(payload)):
        kind, size = int.from_bytes(payload[at:at + 2], "big"), int.from_bytes(payload[at + 2:at + 4], "big")
        if kind == 0x2b and size == 2:
            version = int.from_bytes(payload[at + 4:at + 6], "big")
        at += 4 + size
    return ("server", version, retry)


def packets(pcap):
    """(ip version, protocol, source, destination, TCP flags, payload) of each
    packet of a capture on lo (Ethernet framing)."""
    data = pathlib.Path(pcap).read_bytes()
    at = 24
    while at + 16 <= len(data):
        length = int.from_bytes(data[at + 8:at + 12], "little")
        frame = data[at + 16:at + 16 + length]
        at += 16 + length
        kind = int.from_bytes(frame[12:14], "big")
        if kind == 0x86DD:
            yield 6, None, None, None, 0, b""
            continue
        if kind != 0x0800:
            continue
        ip = frame[14:]
        header = (ip[0] & 0x0F) * 4
        protocol, body = ip[9], ip[header:]
        source = (".".join(map(str, ip[12:16])), int.from_bytes(body[0:2], "big"))
        destination = (".".join(map(str, ip[16:20])), int.from_bytes(body[2:4], "big"))
        if protocol == 17:
            yield 4, "udp", source, destination, 0, body[8:]
        elif protocol == 6:
            yield 4, "tcp", source, destination, body[13], body[(body[12] >> 4) * 4:]


def capture(binary, args, label, nginx_log=None):
    """What one run puts on lo: DNS exchanges over UDP and TCP, TCP
    connections, TLS hellos and versions, IPv6 packets, and the requests that
    nginx logged."""
    if shutil.which("tcpdump") is None:
        print(f"  {label}: no tcpdump, no capture")
        return
    pcap = tempfile.NamedTemporaryFile(suffix=".pcap", delete=False).name
    dump = subprocess.Popen(["tcpdump", "-i", "lo", "--immediate-mode", "-U", "-n", "-s", "2048", "-w", pcap],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # tcpdump says "listening on lo" once it captures.
    dump.stderr.readline()
    time.sleep(0.2)
    logged = len(nginx_log.read_text().splitlines()) if nginx_log else 0
    subprocess.run([binary, *args], capture_output=True, check=False)
    time.sleep(0.3)
    dump.terminate()
    dump.wait()
    udp_queries = udp_answers = v6 = 0
    connections, hellos, versions, retries = [], 0, [], 0
    for family, protocol, source, destination, flags, payload in packets(pcap):
        if family == 6:
            v6 += 1
            continue
        if protocol == "udp":
            udp_queries += destination[1] == 53
            udp_answers += source[1] == 53
            continue
        if flags & 0x12 == 0x02:  # SYN without ACK: a new connection
            connections.append(f"{destination[0]}:{destination[1]}")
        hello = tls_hello(payload)
        if hello and hello[0] == "client":
            hellos += 1
        elif hello:
            versions.append({0x0304: "1.3", 0x0303: "1.2"}.get(hello[1], hex(hello[1])))
            retries += hello[2]
    os.unlink(pcap)
    print(f"  {label}:")
    print(f"    DNS over UDP: {udp_queries} queries, {udp_answers} answers; IPv6 packets: {v6}")
    print(f"    TCP connections: {len(connections)} ({', '.join(connections) or '-'})")
    print(f"    TLS: {hellos} ClientHellos, ServerHello versions {versions or '-'}, {retries} HelloRetryRequests")
    if nginx_log:
        print(f"    HTTP requests that nginx logged: {len(nginx_log.read_text().splitlines()) - logged}")


def bench_data():
    """A copy of the RDAP servers' data whose nginx offers TLS 1.3 as well:
    Debian 12's nginx (1.22) offers only up to TLS 1.2 unless told."""
    copy = pathlib.Path(tempfile.mkdtemp(prefix="bench-rdap-"))
    shutil.copytree(rdapservers.DATA, copy, dirs_exist_ok=True)
    conf = copy / "nginx.conf"
    conf.write_text(conf.read_text().replace("server_tokens off;", "server_tokens off;\n  ssl_protocols TLSv1.2 TLSv1.3;"))
    return copy


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--baseline", help="another build, measured beside the program")
    parser.add_argument("--exec", dest="command",
                        help="run this shell command in the prepared namespace instead of the benchmark")
    options = parser.parse_args()
    binary = os.path.realpath(options.binary)
    os.environ["QUILLFERN_RIG"] = "namespace"
    rig.BINARY = binary
    rig.check_namespace()

    system_bundle = pathlib.Path("/etc/ssl/certs/ca-certificates.crt").read_bytes()
    namespace = rig.Rig()
    subprocess.run(["cp", "-a", "/etc/ssl/certs/.", str(namespace.certs)], check=True)
    namespace.start()
    unbound = nginx = None
    try:
        roots, hashed = full_trust_store(namespace, system_bundle)
        namespace.write_hosts({**rig.HOSTS, "rdap.arin.net": rdapservers.ARIN})
        zone = namespace.root / "bench.zone"
        zone.write_text(many_zone())
        servers.ZONE = zone
        unbound = servers.Unbound(namespace).start()
        rdapservers.DATA = bench_data()
        nginx = rdapservers.Nginx(namespace)
        (nginx.dir / "huge.json").write_bytes(large_record())
        nginx.start(BOOTSTRAP)
        if options.command:
            subprocess.run(options.command, shell=True, check=False)
        else:
            run(binary, options.runs, roots, hashed, nginx, namespace)
            if options.baseline:
                compare(os.path.realpath(options.baseline), binary, options.runs * 5)
    finally:
        if nginx:
            nginx.stop()
        if unbound:
            unbound.stop()
        namespace.stop()


def run(binary, runs, roots, hashed, nginx, namespace):
    q = binary
    rows = [
        ("quillfern", f"{q} {NAME}"),
        ("dig A + dig HTTPS + curl -L", f"dig +short {NAME} A && dig +short {NAME} HTTPS && {CURL} {RDAP_URL}"),
        ("quillfern DoH", f"{q} {DOH} {NAME}"),
        ("kdig +https x2 + curl -L",
         f"{KDIG_HTTPS} {NAME} A && {KDIG_HTTPS} {NAME} HTTPS && {CURL} {RDAP_URL}"),
        ("curl -L (RDAP alone)", f"{CURL} {RDAP_URL}"),
    ]
    scale = [
        ("quillfern", f"{q} {NAME}"),
        (f"quillfern, {MANY_COUNT} A records", f"{q} {MANY}"),
        (f"quillfern, {ENTITIES} entities", f"{q} {BIG}"),
        ("quillfern DoH", f"{q} {DOH} {NAME}"),
        (f"quillfern DoH, {MANY_COUNT} A records", f"{q} {DOH} {MANY}"),
        (f"quillfern DoH, {ENTITIES} entities", f"{q} {DOH} {BIG}"),
        ("curl -L (RDAP alone)", f"{CURL} {RDAP_URL}"),
        (f"curl -L ({ENTITIES} entities)", f"{CURL} {BIG_RDAP_URL}"),
    ]
    # Every command works before it is timed.
    check(f"{q} {NAME}", "NET-198-51-100-0-1")
    check(f"{q} {DOH} {NAME}", "NET-198-51-100-0-1")
    check(f"{q} {MANY}", "NET-198-51-100-0-1")
    check(f"{q} {DOH} {MANY}", "NET-198-51-100-0-1")
    check(f"{q} {BIG}", "LNT-4999")
    check(f"{q} {DOH} {BIG}", "LNT-4999")
    check(rows[1][1].replace(" -o /dev/null", ""), "NET-198-51-100-0-1")
    check(rows[3][1].replace(" -o /dev/null", ""), "NET-198-51-100-0-1")
    check(f"{KDIG_HTTPS} {NAME} A", "198.51.100.7")
    large = len((nginx.dir / "huge.json").read_bytes())

    print(f"Quillfern benchmark: {binary}")
    print(f"trust store: {roots} roots in /etc/ssl/certs/ca-certificates.crt, {hashed} hashed links; "
          f"{runs} runs each in 3 rounds, each after 3 warm-ups; {os.cpu_count()} CPUs")
    print()
    results = hyperfine(rows, runs)
    memory = {name: peak_memory(command) for name, command in rows}
    table(rows, results, memory)
    print()
    print("ratios of the medians (target):")
    print(f"  quillfern / (dig + dig + curl -L)         {ratio(results, 'quillfern', rows[1][0])}  (<= 0.20)")
    print(f"  quillfern DoH / (kdig x2 + curl -L)       {ratio(results, 'quillfern DoH', rows[3][0])}  (<= 0.30)")
    print(f"  quillfern / curl -L alone                 {ratio(results, 'quillfern', rows[4][0])}  (<= 0.35)")
    print(f"  quillfern DoH / curl -L alone             {ratio(results, 'quillfern DoH', rows[4][0])}")
    print()
    print(f"scale: {MANY} has {MANY_COUNT} A records (plain DNS: TCP after TC), {BIG} an RDAP record of "
          f"{ENTITIES} entities ({large / 1e6:.1f} MB before gzip)")
    scaled = hyperfine(scale, max(12, runs // 2))
    scale_memory = {name: peak_memory(command, 3) for name, command in scale}
    table(scale, scaled, scale_memory)
    print()
    print("packets of one run (tcpdump on lo):")
    capture(binary, [NAME], f"quillfern {NAME}", nginx.log)
    capture(binary, [DOH, NAME], f"quillfern {DOH} {NAME}", nginx.log)
    capture(binary, [MANY], f"quillfern {MANY}", nginx.log)
    capture(binary, [BIG], f"quillfern {BIG}", nginx.log)
    # A bootstrap service with an IPv6 address as well (nothing listens on
    # [::1]:443): IPv4 is tried first, IPv6 not at all once it connects.
    hosts = namespace.hosts.read_text()
    namespace.hosts.write_text(hosts + "::1 rdap.arin.net\n")
    capture(binary, [NAME], f"quillfern {NAME}, rdap.arin.net at 127.0.0.3 and ::1", nginx.log)
    namespace.hosts.write_text(hosts)


def compare(baseline, binary, runs):
    """CPU time (user and system) of each build, the runs of the two
    alternating so that the machine's load hits both alike, medians and means
    over `runs` runs of each; and their peak memory (peak_memory)."""
    print()
    print(f"beside the baseline {baseline} ({runs} runs each, alternating):")
    environment = {"PATH": "/usr/bin:/bin", "TZ": "UTC"}
    builds = (("baseline", baseline), ("program", binary))
    for label, args in (("quillfern", [NAME]), ("quillfern DoH", [DOH, NAME])):
        cpu = {name: [] for name, _ in builds}
        for i in range(runs):
            for name, path in builds if i % 2 == 0 else builds[::-1]:
                process = subprocess.Popen([path, *args], env=environment, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                _, status, usage = os.wait4(process.pid, 0)
                if status != 0:
                    raise RuntimeError(f"{path} {' '.join(args)} failed ({status})")
                cpu[name].append(usage.ru_utime + usage.ru_stime)
        mean = {name: statistics.mean(values) * 1000 for name, values in cpu.items()}
        median = {name: statistics.median(values) * 1000 for name, values in cpu.items()}
        memory = {name: peak_memory(" ".join([path, *args])) / 1024 for name, path in builds}
        print(f"  {label:<14} CPU mean {mean['baseline']:6.2f} -> {mean['program']:6.2f} ms "
              f"({mean['program'] / mean['baseline'] - 1:+.1%}), median {median['baseline']:6.2f} -> "
              f"{median['program']:6.2f} ms ({median['program'] / median['baseline'] - 1:+.1%}); "
              f"max RSS {memory['baseline']:.1f} -> {memory['program']:.1f} MiB")


if __name__ == "__main__":
    main()
