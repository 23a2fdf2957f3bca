#!/usr/bin/env python3
"""A UDP relay that holds each packet for its own random time, both ways.

The media lab test starts it in the caller's namespace, where an nftables
rule sends the engine's RTP for the far end to --listen instead; the relay
passes each packet on from --out to --far after a random delay, and each
answer back to the engine from --listen (connection tracking turns its
source back into the far end's). It ends by itself after --duration seconds.
"""
import argparse
import heapq
import random
import select
import socket
import time


def endpoint(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=endpoint, required=True)
    parser.add_argument("--out", type=endpoint, required=True)
    parser.add_argument("--far", type=endpoint, required=True)
    parser.add_argument("--max-delay-ms", type=float, default=100.0)
    parser.add_argument("--duration", type=float, default=40.0)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    near = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    near.bind(args.listen)
    far = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    far.bind(args.out)
    print("relaying", flush=True)

    caller = None
    pending = []  # (due, order, socket, bytes, destination)
    order = 0
    end = time.monotonic() + args.duration
    while time.monotonic() < end:
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, sock, data, destination = heapq.heappop(pending)
            sock.sendto(data, destination)
        timeout = min(0.05, max(0.0, (pending[0][0] - now) if pending else 0.05))
        ready, _, _ = select.select([near, far], [], [], timeout)
        for sock in ready:
            data, source = sock.recvfrom(2048)
            due = time.monotonic() + rng.uniform(0, args.max_delay_ms) / 1000.0
            if sock is near:
                caller = source
                heapq.heappush(pending, (due, order, far, data, args.far))
            elif caller is not None:
                heapq.heappush(pending, (due, order, near, data, caller))
            order += 1


if __name__ == "__main__":
    main()
