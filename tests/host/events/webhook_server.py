#!/usr/bin/env python3
"""A webhook receiver for the events tests: answers POSTs with the statuses
given in turn (the last one for every later request, "hang" for none),
checks each body's HMAC-SHA256 signature itself, and writes one JSON line
per request to standard output:
  {"n": 1, "status": 500, "id": ..., "type": ..., "attempt": "1",
   "signatureValid": true, "body": "<the body>"}
Usage: webhook_server.py SECRET STATUS[,STATUS...]
It listens on a free loopback port and first prints "listening PORT"."""
import hashlib
import hmac
import http.server
import json
import sys
import threading

secret, plan = sys.argv[1].encode(), sys.argv[2].split(",")
count = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The answer's headers and body go out in two writes: without this the
    # body waits for the client's delayed acknowledgement of the headers.
    disable_nagle_algorithm = True

    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers["Content-Length"]))
        with lock:
            count += 1
            n = count
        expected = "sha256=" + hmac.new(secret, body, hashlib.sha256).hexdigest()
        status = plan[min(n, len(plan)) - 1]
        print(json.dumps({
            "n": n,
            "status": status,
            "id": self.headers["X-Event-Id"],
            "type": self.headers["X-Event-Type"],
            "attempt": self.headers["X-Event-Attempt"],
            "signatureValid": hmac.compare_digest(expected, self.headers.get("X-Event-Signature", "")),
            "body": body.decode("utf-8"),
        }), flush=True)
        if status == "hang":
            threading.Event().wait()
        self.send_response(int(status))
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("listening %d" % server.server_address[1], flush=True)
server.serve_forever()
