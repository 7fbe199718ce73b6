#!/usr/bin/env python3
"""The slow wire of bench/roundtrips and bench/loss: every IP packet routed into the tun device is
held for a fixed delay and then handed back to the kernel, which delivers it. Routing sends only
the slow user's packets (one uid) into the device, so each round trip of that user costs the whole
delay once, as on a network whose round-trip time is the delay; replies come back at loopback
speed. A third argument drops that percentage of the packets at random (seeded, so that a run of
the same commands repeats), as a lossy network would drop the user's packets.
Usage: wire.py DEVICE DELAY_MS [LOSS_PERCENT]   (root; prints "ready" once the device exists, runs
until killed)"""
import fcntl, heapq, os, random, select, struct, sys, time

TUNSETIFF, IFF_TUN, IFF_NO_PI = 0x400454CA, 0x0001, 0x1000
dev, delay = sys.argv[1], float(sys.argv[2]) / 1000.0
loss = float(sys.argv[3]) / 100.0 if len(sys.argv) > 3 else 0.0
chance = random.Random(7844)
fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", dev.encode(), IFF_TUN | IFF_NO_PI))
print("ready", flush=True)
held, seq = [], 0
while True:
    now = time.monotonic()
    while held and held[0][0] <= now:
        _, _, pkt = heapq.heappop(held)
        try:
            os.write(fd, pkt)
        except OSError:
            pass
    wait = max(0.0, held[0][0] - now) if held else 1.0
    r, _, _ = select.select([fd], [], [], wait)
    if r:
        while True:
            try:
                pkt = os.read(fd, 65536)
            except BlockingIOError:
                break
            if loss and chance.random() < loss:
                continue
            seq += 1
            heapq.heappush(held, (time.monotonic() + delay, seq, pkt))
