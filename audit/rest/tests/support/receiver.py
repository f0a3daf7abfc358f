#!/usr/bin/env python3
"""An HTTP(S) receiver for the REST tests: records every POST as one JSON line.

Each record holds the method, the path, the request headers, the body's top-level keys in their
order, the parsed body, and whether the body is compact JSON. Answers follow --statuses (the last
one repeats); --delay holds every answer; --redirect answers --redirect-status (307) with that
Location.
Prints the port it listens on, then serves until killed.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--record", required=True)
parser.add_argument("--statuses", default="200")
parser.add_argument("--delay", type=float, default=0.0)
parser.add_argument("--redirect")
parser.add_argument("--redirect-status", type=int, default=307)
parser.add_argument("--cert")
parser.add_argument("--key")
args = parser.parse_args()

statuses = [int(s) for s in args.statuses.split(",")]
lock = threading.Lock()
served = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *unused):
        pass

    def do_GET(self):
        self.do_POST()

    def do_POST(self):
        global served
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8")
        keys = []

        # Called innermost object first, so the last call is the document itself.
        def pairs(items):
            keys[:] = [k for k, _ in items]
            return dict(items)

        record = {"method": self.command, "path": self.path,
                  "headers": {k.lower(): v for k, v in self.headers.items()}}
        try:
            doc = json.loads(body, object_pairs_hook=pairs)
            record.update(doc=doc, keys=keys,
                          compact=body == json.dumps(doc, separators=(",", ":"), ensure_ascii=False))
        except ValueError as e:
            record.update(invalid=str(e), body=body)
        with lock:
            status = statuses[min(served, len(statuses) - 1)]
            served += 1
            with open(args.record, "a", encoding="utf-8") as out:
                out.write(json.dumps(record) + "\n")
        if args.delay:
            time.sleep(args.delay)
        self.send_response(args.redirect_status if args.redirect else status)
        if args.redirect:
            self.send_header("Location", args.redirect)
        self.send_header("Content-Length", "0")
        self.end_headers()


# The default backlog of 5 drops the connection requests of a burst, which the client then
# repeats only after a second or more.
http.server.ThreadingHTTPServer.request_queue_size = 1024
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if args.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
