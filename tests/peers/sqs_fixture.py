#!/usr/bin/env python3
"""SQS and Lambda operations moto lacks or answers in one page, for the SQS tests.

Usage: sqs_fixture.py   (listens on 127.0.0.1, a free port)
Prints "PORT <n>" once it listens and serves until its standard input closes.

Speaks SQS's JSON 1.0 protocol (X-Amz-Target "AmazonSQS.<Op>", errors with __type and the
query-compatible x-amzn-query-error header) and Lambda's REST-JSON listing, with member names
as botocore's service models give them. The test drives it over two paths:
  POST /_fixture/state   replace the scenario (JSON, keys below)
  GET  /_fixture/log     {"requests": [{"action", "body"}], "max_in_flight": {action: n}}
Scenario keys (all optional):
  queue_pages        [[url, ...], ...]  ListQueues answers these pages in turn
  mapping_pages      [[mapping, ...], ...]  ListEventSourceMappings pages (Marker = page index)
  timeouts           {function arn: seconds}  GetFunctionConfiguration (absent: 404)
  attributes         {queue url: {name: value}}  GetQueueAttributes (absent: NonExistentQueue)
  move_tasks         [ListMessageMoveTasks result entries]
  task_handle        the TaskHandle StartMessageMoveTask answers
  moved              ApproximateNumberOfMessagesMoved of CancelMessageMoveTask
  receive_pages      [[message, ...], ...]  ReceiveMessage answers these in turn, then none
  batch_failed       {"e3": {"Code", "Message"?}}  entries DeleteMessageBatch and
                     ChangeMessageVisibilityBatch report failed
  fail               {action: {"code", "message"?, "status"?, "query_code"?, "call"?: n,
                     "match"?: {member: value}}}  (with "call", only the n-th call of that
                     action fails, counting from 1; with "match", only requests whose body
                     members hold those values)
  delay              {action: seconds}
"""
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

lock = threading.Lock()
state = {}
log = []
calls = {}
in_flight = {}
max_in_flight = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, ctype="application/x-amz-json-1.0", headers=None):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("x-amzn-RequestId", "fixture-request")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def enter(self, action):
        with lock:
            calls[action] = calls.get(action, 0) + 1
            in_flight[action] = in_flight.get(action, 0) + 1
            max_in_flight[action] = max(max_in_flight.get(action, 0), in_flight[action])
            return calls[action]

    def leave(self, action):
        with lock:
            in_flight[action] -= 1

    def failure(self, action, n, body=None):
        f = state.get("fail", {}).get(action)
        if not f or ("call" in f and f["call"] != n):
            return False
        if any((body or {}).get(k) != v for k, v in f.get("match", {}).items()):
            return False
        body = {"__type": "com.amazonaws.sqs#" + f["code"]}
        if "message" in f:
            body["message"] = f["message"]
        headers = {}
        if "query_code" in f:
            headers["x-amzn-query-error"] = f["query_code"] + ";Sender"
        self.send(f.get("status", 400), json.dumps(body), headers=headers)
        return True

    def do_GET(self):
        url = urlparse(self.path)
        if url.path == "/_fixture/log":
            with lock:
                self.send(200, json.dumps({"requests": log, "max_in_flight": max_in_flight}),
                          "application/json")
            return
        if url.path.startswith("/2015-03-31/event-source-mappings"):
            action = "ListEventSourceMappings"
            n = self.enter(action)
            try:
                marker = parse_qs(url.query).get("Marker", ["0"])[0]
                with lock:
                    log.append({"action": action, "body": {"Marker": marker}})
                if self.failure(action, n):
                    return
                pages = state.get("mapping_pages", [[]])
                i = int(marker)
                out = {"EventSourceMappings": pages[i] if i < len(pages) else []}
                if i + 1 < len(pages):
                    out["NextMarker"] = str(i + 1)
                self.send(200, json.dumps(out), "application/json")
            finally:
                self.leave(action)
            return
        if url.path.startswith("/2015-03-31/functions/"):
            action = "GetFunctionConfiguration"
            n = self.enter(action)
            try:
                from urllib.parse import unquote
                name = unquote(url.path[len("/2015-03-31/functions/"):-len("/configuration")])
                with lock:
                    log.append({"action": action, "body": {"FunctionName": name}})
                time.sleep(state.get("delay", {}).get(action, 0))
                if self.failure(action, n):
                    return
                t = state.get("timeouts", {}).get(name)
                if t is None:
                    self.send(404, json.dumps({"Type": "User", "message": "Function not found"}),
                              "application/json",
                              {"x-amzn-ErrorType": "ResourceNotFoundException"})
                else:
                    self.send(200, json.dumps({"FunctionName": name, "Timeout": t}),
                              "application/json")
            finally:
                self.leave(action)
            return
        self.send(404, "{}")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        if self.path == "/_fixture/state":
            with lock:
                state.clear()
                state.update(json.loads(raw or b"{}"))
                log.clear()
                calls.clear()
                max_in_flight.clear()
            self.send(200, "{}", "application/json")
            return
        target = self.headers.get("X-Amz-Target", "")
        action = target.split(".", 1)[-1]
        body = json.loads(raw or b"{}")
        n = self.enter(action)
        try:
            with lock:
                log.append({"action": action, "body": body})
            time.sleep(state.get("delay", {}).get(action, 0))
            if self.failure(action, n, body):
                return
            self.send(200, json.dumps(self.answer(action, body)))
        finally:
            self.leave(action)

    def answer(self, action, body):
        if action == "ListQueues":
            pages = state.get("queue_pages", [[]])
            i = int(body.get("NextToken", "0"))
            out = {"QueueUrls": pages[i] if i < len(pages) else []}
            if i + 1 < len(pages):
                out["NextToken"] = str(i + 1)
            return out
        if action == "ReceiveMessage":
            pages = state.get("receive_pages", [])
            i = calls.get(action, 1) - 1
            return {"Messages": pages[i]} if i < len(pages) else {}
        if action == "GetQueueAttributes":
            return {"Attributes": state.get("attributes", {}).get(body.get("QueueUrl"), {})}
        if action in ("DeleteMessageBatch", "ChangeMessageVisibilityBatch"):
            failed = state.get("batch_failed", {})
            out = {"Successful": [], "Failed": []}
            for e in body.get("Entries", []):
                if e["Id"] in failed:
                    f = dict(failed[e["Id"]])
                    f.update({"Id": e["Id"], "SenderFault": True})
                    out["Failed"].append(f)
                else:
                    out["Successful"].append({"Id": e["Id"]})
            return out
        if action == "StartMessageMoveTask":
            return {"TaskHandle": state["task_handle"]} if "task_handle" in state else {}
        if action == "CancelMessageMoveTask":
            return {"ApproximateNumberOfMessagesMoved": state.get("moved", 0)}
        if action == "ListMessageMoveTasks":
            return {"Results": state.get("move_tasks", [])}
        return {}


class Server(ThreadingHTTPServer):
    request_queue_size = 128


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write(f"PORT {server.server_address[1]}\n")
    sys.stdout.flush()
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
