#!/usr/bin/env python3
"""The testbed's HTTPS download server: serves the files below a root folder on 127.0.0.1.

    server.py --root DIR --cert CERT.pem --key KEY.pem --port-file FILE [--port N] [--parent PID]

Listens on port N (default: a free port), writes the port number to FILE once it accepts connections, and ends on
SIGTERM or SIGINT, or when the process PID has gone. Addresses (https://localhost:PORT/...):

    /NAME...               the file ROOT/NAME... (404 when it is not a file)
    /FAULT/NAME...         the same file with a fault, for every request of that address
    /FAULTxN/NAME...       the fault for the first N requests of that exact address, then the file
    /hits/REST             the number of requests seen so far for the address /REST, as text
    /served/REST           the body bytes sent for each request of the address /REST so far, in
                           request order, as decimal numbers separated by spaces
    /spawn                 starts one more server (same root and certificate) on a free port of
                           its own and answers its port; only such a server takes the fault stop

A request with "Range: bytes=FIRST-" (or FIRST-LAST) gets 206 with "Content-Range: bytes
FIRST-LAST/SIZE" and that part of the file; one whose FIRST is at or past the file's end gets
416 with "Content-Range: bytes */SIZE". Any other Range header is ignored (200, the whole file).

FAULT is one of:
    a status (404, 500, 503, ...)  that status with a short body
    nolength   the file without Content-Length; the connection closes after the body
    drop       announces the whole length, sends half the body and closes the connection
    dropNN     as drop, but the body stops at NN percent of the file (counted from its start,
               also in a Range request; nothing is sent when the range starts past that point)
    norange    ignores Range headers: always 200 and the whole file
    badrange   answers a Range request with a 206 whose Content-Range does not continue what
               was asked for: the whole file, as "bytes 0-LAST/SIZE"
    changed    another archive of the same size: every byte of the file inverted
    slow       the file in 16 KiB pieces with 20 ms between them
    crawl      the file in 4 KiB pieces with 50 ms between them (80 KiB/s)
    stop       as drop, and the server then stops listening (a server that stops mid-body)
    freeze     reads the request and never answers, holding the connection open
    stall      announces the whole length, sends half the body, then sends nothing more and
               holds the connection open
A held connection stays open until the client closes it (or HOLD_LIMIT seconds pass).
"""
import argparse
import http.server
import os
import re
import signal
import socket
import ssl
import sys
import threading
import time

FAULT = re.compile(r"^(\d{3}|nolength|drop(?:\d{1,2})?|slow|crawl|stop|freeze|stall|norange|badrange|changed)(?:x(\d+))?$")
RANGE = re.compile(r"^bytes=(\d+)-(\d*)$")
INVERT = bytes(255 - b for b in range(256))
PACE = {"slow": (16 * 1024, 0.02), "crawl": (4 * 1024, 0.05)}  # piece size, pause after each
HOLD_LIMIT = 600
CHUNK = 1 << 20


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, root, context, spawned, port=0):
        self.root = os.path.realpath(root)
        self.context = context
        self.spawned = spawned  # only a spawned server may stop itself
        self.hits = {}
        self.served = {}  # address: the body bytes sent for each of its requests
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", port), Handler)

    # The TLS handshake happens on the connection's own thread, not in the accept loop.
    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-answer are what the faults are about

    def count(self, address):
        with self.lock:
            self.hits[address] = self.hits.get(address, 0) + 1
            self.served.setdefault(address, []).append(0)
            return self.hits[address]

    def add_served(self, address, request, size):
        with self.lock:
            self.served[address][request - 1] += size

    def stop_listening(self):
        # Closing the listening socket makes further connections fail; serve_forever ends.
        threading.Thread(target=self.shutdown, daemon=True).start()
        self.socket.close()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "testbed"
    sys_version = ""

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        address = self.path.split("?", 1)[0]
        parts = [p for p in address.split("/") if p]
        if parts == ["spawn"]:
            return self.answer(200, str(spawn(self.server.root, self.server.context)).encode())
        if parts and parts[0] == "hits":
            rest = "/" + "/".join(parts[1:])
            with self.server.lock:
                seen = self.server.hits.get(rest, 0)
            return self.answer(200, str(seen).encode())
        if parts and parts[0] == "served":
            rest = "/" + "/".join(parts[1:])
            with self.server.lock:
                sizes = list(self.server.served.get(rest, []))
            return self.answer(200, " ".join(str(n) for n in sizes).encode())

        seen = self.server.count(address)
        fault = None
        m = FAULT.match(parts[0]) if parts else None
        if m:
            parts = parts[1:]
            times = m.group(2)
            if times is None or seen <= int(times):
                fault = m.group(1)
        file = os.path.realpath(os.path.join(self.server.root, *parts)) if parts else ""
        if not file.startswith(self.server.root + os.sep) or not os.path.isfile(file):
            return self.answer(404, b"not found\n")
        if fault and fault.isdigit():
            return self.answer(int(fault), b"fault\n")
        if fault == "stop" and not self.server.spawned:
            return self.answer(400, b"only a spawned server stops\n")
        if fault == "freeze":
            return self.hold()
        self.send_file(file, fault, address, seen)

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    # The range a Range header asks for: (first, last), or None for the whole file.
    def asked_range(self, size):
        m = RANGE.match(self.headers.get("Range", "").strip())
        if not m:
            return None
        first = int(m.group(1))
        if first >= size:
            return first, first  # not satisfiable: 416
        last = int(m.group(2)) if m.group(2) else size - 1
        if last < first:
            return None
        return first, min(last, size - 1)

    def send_file(self, file, fault, address, request):
        size = os.path.getsize(file)
        asked = None if fault == "norange" else self.asked_range(size)
        if asked and asked[0] >= size:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        first, last = asked if asked else (0, size - 1)
        if asked and fault == "badrange":
            first, last = 0, size - 1
        self.send_response(206 if asked else 200)
        self.send_header("Content-Type", "application/octet-stream")
        if asked:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        if fault == "nolength":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(last + 1 - first))
        self.end_headers()
        end = last + 1
        if fault in ("drop", "stop", "stall"):
            end = first + (end - first) // 2
        elif fault and fault.startswith("drop"):
            end = max(first, min(end, size * int(fault[4:]) // 100))
        piece, pause = PACE.get(fault, (CHUNK, 0))
        sent = first
        with open(file, "rb") as f:
            f.seek(first)
            while sent < end:
                data = f.read(min(piece, end - sent))
                if not data:
                    break
                if fault == "changed":
                    data = data.translate(INVERT)
                self.wfile.write(data)
                self.server.add_served(address, request, len(data))
                sent += len(data)
                if pause:
                    self.wfile.flush()
                    time.sleep(pause)
        if fault == "stall":
            self.wfile.flush()
            return self.hold()
        if fault and (fault.startswith("drop") or fault == "stop"):
            self.close_connection = True
            if fault == "stop":
                self.server.stop_listening()
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def hold(self):
        # Sends nothing more and keeps the connection open until the client closes it.
        self.close_connection = True
        self.connection.settimeout(HOLD_LIMIT)
        try:
            while self.connection.recv(4096):
                pass
        except (OSError, ssl.SSLError):
            pass


def spawn(root, context):
    server = Server(root, context, spawned=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--parent", type=int)
    args = ap.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(args.root, context, spawned=False, port=args.port)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.parent:
        def watch():
            while True:
                try:
                    os.kill(args.parent, 0)
                except ProcessLookupError:
                    return stop()
                time.sleep(1)
        threading.Thread(target=watch, daemon=True).start()

    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    server.serve_forever()
    server.server_close()


if __name__ == "__main__":
    sys.exit(main())
