#!/usr/bin/env python3
"""IAM answers moto does not give, for the IAM browser tests: listings spread over pages,
a page that fails, and a credential report that takes several generate calls (or never ends).

Usage: iam_fixture.py   (listens on 127.0.0.1, a free port)
Prints "PORT <n>" once it listens and serves until its standard input closes.

Speaks IAM's query protocol (form POST, XML answers in the 2010-05-08 namespace, element names as
botocore's iam model gives them). The test drives it over two paths:
  POST /_fixture/state   replace the scenario (JSON, keys below)
  GET  /_fixture/log     {"requests": [{"action", "params"}]}
Scenario keys (all optional):
  pages          {action: [result, ...]}: the <ActionResult> of each page, as JSON: an object's
                 keys become elements, a list becomes <member> elements. Every page but the last
                 gets IsTruncated true and a Marker; a request is answered with the page its
                 Marker names. An action without pages answers an empty result.
  fail           {action: {"code", "message"?, "status"?, "page"?}}: that page (1-based; every
                 page when absent) answers the error.
  report_states  GenerateCredentialReport's State, one per call; the last one repeats.
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl
from xml.sax.saxutils import escape

NS = "https://iam.amazonaws.com/doc/2010-05-08/"

lock = threading.Lock()
state = {}
log = []
generated = [0]


def render(value):
    if isinstance(value, dict):
        return "".join(f"<{k}>{render(v)}</{k}>" for k, v in value.items())
    if isinstance(value, list):
        return "".join(f"<member>{render(v)}</member>" for v in value)
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return ""
    return escape(str(value))


def answer(action, result):
    return 200, (f'<?xml version="1.0" encoding="UTF-8"?>\n<{action}Response xmlns="{NS}">'
                 f"<{action}Result>{result}</{action}Result>"
                 f"<ResponseMetadata><RequestId>fixture-{action}</RequestId></ResponseMetadata>"
                 f"</{action}Response>")


def error(code, message, status):
    return status, ('<?xml version="1.0" encoding="UTF-8"?>\n<ErrorResponse xmlns="' + NS +
                    f'"><Error><Type>Sender</Type><Code>{escape(code)}</Code>'
                    f"<Message>{escape(message)}</Message></Error>"
                    "<RequestId>fixture</RequestId></ErrorResponse>")


def handle(action, params):
    with lock:
        log.append({"action": action, "params": params})
        scenario = dict(state)
        if action == "GenerateCredentialReport":
            generated[0] += 1
            calls = generated[0]
    pages = scenario.get("pages", {}).get(action, [])
    marker = params.get("Marker")
    index = int(marker[1:]) if marker and marker.startswith("m") and marker[1:].isdigit() else 0
    fail = scenario.get("fail", {}).get(action)
    if fail and fail.get("page", index + 1) == index + 1:
        return error(fail["code"], fail.get("message", ""), fail.get("status", 400))
    if action == "GenerateCredentialReport":
        states = scenario.get("report_states", ["COMPLETE"])
        return answer(action, render({"State": states[min(calls, len(states)) - 1]}))
    if index >= len(pages):
        return answer(action, "")
    body = render(pages[index])
    if index + 1 < len(pages):
        body += f"<IsTruncated>true</IsTruncated><Marker>m{index + 1}</Marker>"
    else:
        body += "<IsTruncated>false</IsTruncated>"
    return answer(action, body)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="text/xml"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/_fixture/log":
            with lock:
                body = json.dumps({"requests": log})
            self.reply(200, body, "application/json")
        else:
            self.reply(404, "")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode()
        if self.path == "/_fixture/state":
            with lock:
                state.clear()
                state.update(json.loads(raw))
                log.clear()
                generated[0] = 0
            self.reply(200, "{}", "application/json")
            return
        params = dict(parse_qsl(raw, keep_blank_values=True))
        status, body = handle(params.pop("Action", ""), params)
        self.reply(status, body)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write(f"PORT {server.server_address[1]}\n")
    sys.stdout.flush()
    sys.stdin.read()


if __name__ == "__main__":
    main()
