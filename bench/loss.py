"""Runs on a lossy wire, inside the private namespace that bench/loss
creates: how many end well, and how long they take.

The servers, the names and the shapes of run are those of bench/roundtrips
(roundtrips.py), without its rows of unbound's own DNS over TLS: the system's
resolver, DNS over HTTPS or DNS over TLS by name, the bootstrap service
redirecting to the registry's host or to its own; each for the program, the
baseline when given, and the standard tools doing the same work (dig A, dig
HTTPS, then curl of the bootstrap URL; with DNS over HTTPS, kdig +https for
both, with DNS over TLS kdig +tls). Every command runs as the slow user, whose
packets cross a wire (wire.py) that holds each for the delay, 20 ms by
default, and drops the given share of them at random; each loss level runs
every command N times, the commands taking turns. A lost packet costs its
sender's own timer: a lost UDP query waits for the resolver's next try, a
lost SYN the kernel's initial retransmission time-out.

For each loss level, shape and command: the runs that ended well (exit
status 0), and the median and 95th percentile of the wall time of all runs
(a run that fails is waited for as well). Before the runs, every command must
do its work once on a wire that loses nothing, and the packets of one run of
the program on it are shown (bench/roundtrips' capture). Prints figures and
asserts nothing.

    bench/loss BINARY [--baseline OTHER_BINARY] [--runs N] [--delay MS] [--losses 0,3,10] [--no-tools]
"""

import argparse
import collections
import math
import os
import pathlib
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import roundtrips  # noqa: E402  (the servers, wires and shapes)
import rig  # noqa: E402  (on the path through roundtrips)

# A run that has not ended by then counts as failed, with this wall time.
RUN_LIMIT = 60


def timed(command):
    """Wall time in seconds of one run on the slow wire, whether it ended
    well, and if not, the last line it wrote (what it failed with)."""
    started = time.perf_counter()
    try:
        done = subprocess.run(roundtrips.as_user(roundtrips.SLOW, command), env=roundtrips.ENVIRONMENT,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=RUN_LIMIT)
    except subprocess.TimeoutExpired:
        return RUN_LIMIT, False, f"no end within {RUN_LIMIT} s"
    wall = time.perf_counter() - started
    if done.returncode == 0:
        return wall, True, None
    lines = [line for line in done.stdout.decode(errors="replace").splitlines() if line.strip()]
    return wall, False, f"exit {done.returncode}: {lines[-1] if lines else '(nothing written)'}"


def percentile(values, share):
    """The nearest-rank percentile: the smallest value that at least `share` of the values do not exceed."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def lossy_wire(wires, delay, loss):
    """Replaces the slow wire (wires[0]) by one that loses `loss` percent of
    the slow user's packets. The device, its address and its route go with the
    old wire's process; the user's routing rule stays."""
    rig.stop_process(wires[0])
    deadline = time.monotonic() + 10
    while subprocess.run(["ip", "link", "show", roundtrips.SLOW_DEVICE], capture_output=True).returncode == 0:
        if time.monotonic() > deadline:
            raise RuntimeError(f"the device {roundtrips.SLOW_DEVICE} outlived its wire")
        time.sleep(0.05)
    wires[0] = roundtrips.start_wire(roundtrips.SLOW_DEVICE, roundtrips.SLOW_ADDRESS, 100, roundtrips.SLOW, delay,
                                     loss, rule=False)


def measure(rows, runs, failures):
    """Each command `runs` times, the commands taking turns (their order
    turning too), so that a change in the machine's load hits all alike.
    What the failed runs wrote last is counted in failures[name]."""
    walls = {name: [] for name, _ in rows}
    good = {name: 0 for name, _ in rows}
    for r in range(runs if rows else 0):
        turn = r % len(rows)
        for name, command in rows[turn:] + rows[:turn]:
            wall, ok, why = timed(command)
            walls[name].append(wall)
            good[name] += ok
            if why:
                failures[name][why] += 1
    return {name: (good[name], len(walls[name]), statistics.median(walls[name]), percentile(walls[name], 0.95))
            for name, _ in rows}


def cell(result):
    if result is None:
        return "FAILED"
    good, total, median, p95 = result
    return f"{good:>3}/{total:<3} {median * 1000:6.0f} {p95 * 1000:6.0f}"


# The shapes measured here: unbound's own DNS over TLS, which bench/roundtrips
# sets beside the front to compare the servers, is left out.
MEASURED = [shape for shape in roundtrips.SHAPES if shape[0] not in roundtrips.SERVER_COMPARISONS]


def shapes_of(redirect):
    return [shape for shape in MEASURED if shape[3] == redirect]


def checked_rows(programs, redirect, nginx, problems, packets, with_tools):
    """The commands of each shape of this redirect that do their work on the
    wire (which loses nothing yet), with the packets of one run of the
    program and the baseline; the standard tools' too unless left out."""
    rows = {}
    for key, label, resolver, _, _, _, tools, _ in shapes_of(redirect):
        args = f"{resolver} {roundtrips.NAME}" if resolver else roundtrips.NAME
        rows[key] = []
        for name, path in programs:
            problem = roundtrips.check_program(f"{label}: {name}", f"{path} {args}", redirect)
            if problem:
                problems.append(problem)
                continue
            rows[key].append((name, f"{path} {args}"))
            packets.append(f"  {label}, {name}: {roundtrips.capture(f'{path} {args}', nginx)}")
        if not with_tools:
            continue
        tools_check = tools + " && " + roundtrips.CURL.replace(" -o /dev/null", "")
        problem = roundtrips.check_tools(f"{label}: standard tools", tools_check, [roundtrips.IP, roundtrips.HANDLE])
        if problem:
            problems.append(problem)
        else:
            rows[key].append(("tools", f"{tools} && {roundtrips.CURL}"))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--baseline")
    parser.add_argument("--runs", type=int, default=200, help="runs of each command at each loss level (200)")
    parser.add_argument("--delay", type=int, default=20, help="milliseconds per round trip (20)")
    parser.add_argument("--losses", default="0,3,10", help="loss levels in percent, comma-separated (0,3,10)")
    parser.add_argument("--no-tools", dest="tools", action="store_false",
                        help="leave the standard tools out (at 10 %% loss they take most of the time)")
    options = parser.parse_args()
    try:
        losses = [float(text) for text in options.losses.split(",")]
    except ValueError:
        parser.error("--losses takes numbers separated by commas")
    if options.delay < 1 or options.runs < 1 or any(not 0 <= loss < 100 for loss in losses):
        parser.error("--delay and --runs take a positive number, --losses percentages below 100")
    binary = os.path.realpath(options.binary)
    baseline = os.path.realpath(options.baseline) if options.baseline else None

    with roundtrips.servers_on_wires(binary, options.delay) as (nginx, directory, wires):
        programs = [("program", roundtrips.copy_program(binary, directory / "program"))]
        if baseline:
            programs.append(("baseline", roundtrips.copy_program(baseline, directory / "baseline")))
        print(f"Runs of Quillfern on a lossy wire: {options.delay} ms per round trip, the slow user's packets "
              f"(uid {roundtrips.SLOW}) lost at random at {', '.join(f'{loss:g}%' for loss in losses)}")
        print(f"program:  {binary}")
        if baseline:
            print(f"baseline: {baseline}")
        print(f"{options.runs} runs of each command at each loss level, taking turns; {os.cpu_count()} CPUs",
              flush=True)

        problems, packets, rows = [], [], {}
        for redirect in ("other", "own"):
            nginx.stop()
            nginx.start(roundtrips.BOOTSTRAP[redirect])
            rows.update(checked_rows(programs, redirect, nginx, problems, packets, options.tools))

        names = [name for name, _ in programs] + (["tools"] if options.tools else [])
        results, failures = {}, {}
        for loss in losses:
            lossy_wire(wires, options.delay, loss)
            for redirect in ("other", "own"):
                nginx.stop()
                nginx.start(roundtrips.BOOTSTRAP[redirect])
                for key, label, *_ in shapes_of(redirect):
                    failures[loss, key] = collections.defaultdict(collections.Counter)
                    results[loss, key] = measure(rows[key], options.runs, failures[loss, key])
                    found = results[loss, key]
                    print(f"{loss:g}% loss, {label}: " +
                          "; ".join(f"{name} {cell(found.get(name))}" for name in names), flush=True)

    print()
    columns = {"program": "program", "baseline": "baseline", "tools": "standard tools"}
    print(f"{'loss':>5}  {'shape':<40}  " + "  ".join(f"{columns[name]:<22}" for name in names))
    for loss in losses:
        for key, label, *_ in MEASURED:
            found = results.get((loss, key), {})
            print(f"{loss:>4g}%  {label:<40}  " + "  ".join(f"{cell(found.get(name)):<22}" for name in names))
    print("cells: runs that ended well (exit status 0) of all, then the median and the 95th percentile of the "
          "wall time of all runs in ms")
    print("standard tools: system resolver: dig A, dig HTTPS, then curl -sSL --compressed of "
          f"{roundtrips.BOOTSTRAP_URL}; DoH: kdig @{roundtrips.DOH_NAME} +https for A and HTTPS, then the same curl; "
          f"DoT: the same with kdig @{roundtrips.DOT_NAME} +tls")
    print()
    print("why runs failed (the last line each wrote, and how often):")
    for loss in losses:
        for key, label, *_ in MEASURED:
            for name, lines in sorted(failures.get((loss, key), {}).items()):
                for line, count in lines.most_common():
                    print(f"  {loss:g}%, {label}, {name}: {count} x {line}")
    print()
    print("packets of one run on the wire before any loss (tcpdump on lo):")
    print("\n".join(packets))
    roundtrips.print_problems(problems)


if __name__ == "__main__":
    main()
