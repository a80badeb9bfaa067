#!/usr/bin/env python3
"""A pass-through proxy that counts the AWS query actions it forwards.

Usage: counting_proxy.py <upstream> [delay-seconds]   (listens on 127.0.0.1, a free port)
Prints "PORT <n>" once it listens and serves until its standard input closes.

Every POST is forwarded unchanged (headers and body) to <upstream> and its answer returned.
GetPolicy, GetPolicyVersion and the Get*Policy inline reads are held for the delay before they
are forwarded, so that concurrent requests overlap.
  GET /_proxy/log   {"requests": [{"action", "params"}], "max_in_flight": n}
                    (n: the most document reads that were in flight at once)
"""
import json
import sys
import threading
import time
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl

DOCUMENT_READS = {"GetPolicy", "GetPolicyVersion", "GetRolePolicy", "GetUserPolicy",
                  "GetGroupPolicy"}

upstream = sys.argv[1].rstrip("/")
delay = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
lock = threading.Lock()
log = []
in_flight = [0]
max_in_flight = [0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, headers, data):
        self.send_response(status)
        for k, v in headers:
            if k.lower() not in ("content-length", "transfer-encoding", "connection"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with lock:
            body = json.dumps({"requests": log, "max_in_flight": max_in_flight[0]}).encode()
        self.reply(200, [("Content-Type", "application/json")], body)

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        params = dict(parse_qsl(raw.decode(errors="replace"), keep_blank_values=True))
        action = params.pop("Action", "")
        counted = action in DOCUMENT_READS
        with lock:
            log.append({"action": action, "params": params})
            if counted:
                in_flight[0] += 1
                max_in_flight[0] = max(max_in_flight[0], in_flight[0])
        try:
            if counted:
                time.sleep(delay)
            headers = {k: v for k, v in self.headers.items()
                       if k.lower() not in ("content-length", "connection")}
            req = urllib.request.Request(upstream + self.path, data=raw, headers=headers,
                                         method="POST")
            try:
                with urllib.request.urlopen(req, timeout=30) as r:
                    status, out_headers, data = r.status, r.getheaders(), r.read()
            except urllib.error.HTTPError as e:
                status, out_headers, data = e.code, e.headers.items(), e.read()
        finally:
            if counted:
                with lock:
                    in_flight[0] -= 1
        self.reply(status, out_headers, data)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write(f"PORT {server.server_address[1]}\n")
    sys.stdout.flush()
    sys.stdin.read()


if __name__ == "__main__":
    main()
