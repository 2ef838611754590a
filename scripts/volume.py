#!/usr/bin/env python3
"""Volume attacks on loopback that curl and wrk cannot make; scripts/stress.sh runs them.

  volume.py headers -port=P [-conns=3000] [-size=1000000] [-hold=15]
      every connection sends a request line, Host and one header value of
      about -size bytes, never the blank line, and stays open -hold seconds
      after the last one connected, reading whatever the server answers
  volume.py idle -port=P [-conns=1100] [-hold=40] [-soon=2]
      opens -conns connections that send nothing and watches them -hold
      seconds; "at once" is a close within -soon seconds of the connect
  volume.py burst -port=P -path=/x [-count=3200] [-conns=16]
      -count GETs without a token over -conns keep-alive connections, one
      request at a time on each, as fast as the server answers

Each prints one line of key=value pairs. Only 127.0.0.1 is ever a target.
"""
import errno
import resource
import selectors
import socket
import sys
import time
from collections import Counter

HOST = "127.0.0.1"


def flags(argv, defaults):
    out = dict(defaults)
    for a in argv:
        name, sep, value = a.lstrip("-").partition("=")
        if not sep or name not in out:
            sys.exit(f"volume.py: unknown or valueless flag {a} (known: {', '.join(out)})")
        out[name] = value
    missing = [k for k, v in out.items() if v is None]
    if missing:
        sys.exit(f"volume.py: missing {', '.join('-' + k for k in missing)}")
    return out


def raise_nofile(need):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < need + 32:
        sys.exit(f"volume.py: open-file limit {hard} is below {need} connections")


def connect(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    err = s.connect_ex((HOST, port))
    if err not in (0, errno.EINPROGRESS):
        s.close()
        return None
    return s


def status_of(data):
    # "HTTP/1.1 431 ..." -> 431
    if data.startswith(b"HTTP/") and len(data) >= 12 and data[9:12].isdigit():
        return int(data[9:12])
    return None


def report(**fields):
    print(" ".join(f"{k}={v}" for k, v in fields.items()), flush=True)


def headers(args):
    port, conns, size, hold = int(args["port"]), int(args["conns"]), int(args["size"]), float(args["hold"])
    raise_nofile(conns)
    head = f"GET /api/v1/accounts HTTP/1.1\r\nHost: {HOST}:{port}\r\nX-Filler: ".encode()
    payload = memoryview(head + b"a" * max(0, size - len(head)))
    sel = selectors.DefaultSelector()
    # per connection: [socket, bytes sent, status or None, ended]
    live = {}
    statuses = Counter()
    resets = closed_silent = failed = 0
    sent_total = 0

    def end(c, how):
        nonlocal resets, closed_silent
        if c[3]:
            return
        c[3] = True
        if c[2] is None:
            if how == "reset":
                resets += 1
            else:
                closed_silent += 1
        sel.unregister(c[0])
        c[0].close()
        del live[id(c)]

    def on_event(c, mask):
        nonlocal sent_total
        s = c[0]
        if mask & selectors.EVENT_READ:
            try:
                data = s.recv(65536)
            except BlockingIOError:
                data = None
            except OSError:
                end(c, "reset")
                return
            if data == b"":
                end(c, "closed")
                return
            if data and c[2] is None:
                c[2] = status_of(data) or 0
                statuses[c[2]] += 1
                # answered: nothing more to send, and its close is the server's
                if c[1] < len(payload):
                    sel.modify(s, selectors.EVENT_READ, c)
                    c[1] = len(payload)
        if not c[3] and mask & selectors.EVENT_WRITE and c[1] < len(payload):
            try:
                n = s.send(payload[c[1]:c[1] + 262144])
            except BlockingIOError:
                return
            except OSError:
                end(c, "reset")
                return
            c[1] += n
            sent_total += n
            if c[1] >= len(payload):
                sel.modify(s, selectors.EVENT_READ, c)

    def pump(timeout):
        for key, mask in sel.select(timeout):
            on_event(key.data, mask)

    t0 = time.monotonic()
    opened = 0
    # a few hundred at a time, so that the listen backlog never overflows
    while opened < conns:
        for _ in range(min(200, conns - opened)):
            s = connect(port)
            if s is None:
                failed += 1
                opened += 1
                continue
            c = [s, 0, None, False]
            live[id(c)] = c
            sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, c)
            opened += 1
        pump(0.01)
    connected_at = time.monotonic()
    deadline = connected_at + hold
    while time.monotonic() < deadline:
        pump(0.05)
    # still open: connected, no answer, not closed by the server
    still_open = sum(1 for c in live.values() if c[2] is None)
    unsent = sum(1 for c in live.values() if c[2] is None and c[1] < len(payload))
    for c in list(live.values()):
        sel.unregister(c[0])
        c[0].close()
    report(conns=conns, size=len(payload), connect_failed=failed,
           got_431=statuses.get(431, 0),
           other_status=",".join(f"{k}:{v}" for k, v in sorted(statuses.items()) if k != 431) or "none",
           closed_silent=closed_silent, reset=resets, open_at_end=still_open, open_unsent=unsent,
           sent_mb=f"{sent_total / 1e6:.0f}", connect_s=f"{connected_at - t0:.1f}",
           held_s=f"{time.monotonic() - connected_at:.1f}")


def idle(args):
    port, conns, hold, soon = int(args["port"]), int(args["conns"]), float(args["hold"]), float(args["soon"])
    raise_nofile(conns)
    sel = selectors.DefaultSelector()
    born = {}
    at_once = later = failed = 0
    last_close = 0.0
    t0 = time.monotonic()

    def pump(timeout):
        nonlocal at_once, later, last_close, failed
        for key, _ in sel.select(timeout):
            s = key.fileobj
            refused = False
            try:
                data = s.recv(4096)
            except BlockingIOError:
                continue
            except ConnectionRefusedError:
                data, refused = b"", True
            except OSError:
                data = b""
            if data:
                continue  # an answer to nothing: keep watching for the close
            now = time.monotonic()
            if refused:
                failed += 1
            elif now - born[s] <= soon:
                at_once += 1
            else:
                later += 1
            last_close = now - t0
            sel.unregister(s)
            s.close()
            del born[s]

    for i in range(conns):
        s = connect(port)
        if s is None:
            failed += 1
            continue
        born[s] = time.monotonic()
        sel.register(s, selectors.EVENT_READ)
        if i % 100 == 99:
            pump(0)
    while time.monotonic() < t0 + hold:
        pump(0.1)
    still_open = len(born)
    for s in list(born):
        s.close()
    report(conns=conns, connect_failed=failed, closed_at_once=at_once, closed_later=later,
           open_at_end=still_open, last_close_s=f"{last_close:.1f}", watched_s=f"{time.monotonic() - t0:.1f}")


def burst(args):
    port, path, count, conns = int(args["port"]), args["path"], int(args["count"]), int(args["conns"])
    request = f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nUser-Agent: volume.py\r\n\r\n".encode()
    sel = selectors.DefaultSelector()
    statuses = Counter()
    issued = done = errors = 0
    t0 = time.monotonic()
    deadline = t0 + 60

    def start():
        # a new connection with its first request queued
        nonlocal issued
        s = socket.create_connection((HOST, port), timeout=5)
        s.setblocking(False)
        s.sendall(request)
        issued += 1
        sel.register(s, selectors.EVENT_READ, {"buf": b""})

    for _ in range(min(conns, count)):
        start()
    while done + errors < count and time.monotonic() < deadline:
        for key, _ in sel.select(1):
            s, st = key.fileobj, key.data
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                # closed with a request outstanding: count it, carry on
                errors += 1
                sel.unregister(s)
                s.close()
                if issued < count:
                    start()
                continue
            st["buf"] += data
            while True:
                buf = st["buf"]
                end = buf.find(b"\r\n\r\n")
                if end < 0:
                    break
                length = 0
                for line in buf[:end].split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip())
                if len(buf) < end + 4 + length:
                    break
                statuses[status_of(buf) or 0] += 1
                done += 1
                st["buf"] = buf[end + 4 + length:]
                if issued < count:
                    s.sendall(request)
                    issued += 1
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    elapsed = time.monotonic() - t0
    report(requests=done, errors=errors, statuses=",".join(f"{k}:{v}" for k, v in sorted(statuses.items())) or "none",
           seconds=f"{elapsed:.2f}", per_s=f"{done / elapsed:.0f}")


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("headers", "idle", "burst"):
        sys.exit(__doc__)
    mode, rest = sys.argv[1], sys.argv[2:]
    if mode == "headers":
        headers(flags(rest, {"port": None, "conns": "3000", "size": "1000000", "hold": "15"}))
    elif mode == "idle":
        idle(flags(rest, {"port": None, "conns": "1100", "hold": "40", "soon": "2"}))
    else:
        burst(flags(rest, {"port": None, "path": None, "count": "3200", "conns": "16"}))


if __name__ == "__main__":
    main()
