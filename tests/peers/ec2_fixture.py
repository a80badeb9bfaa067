#!/usr/bin/env python3
"""EC2 and Compute Optimizer operations moto lacks, for the EC2 and EBS tests.

Usage: ec2_fixture.py   (listens on 127.0.0.1, a free port)
Prints "PORT <n>" once it listens and serves until its standard input closes.

Speaks the EC2 query protocol (form POST, XML answers in the 2016-11-15 namespace) and Compute
Optimizer's JSON 1.0 protocol, with element names as botocore's service models give them.
The test drives it over two paths:
  POST /_fixture/state   replace the scenario (JSON, keys below)
  GET  /_fixture/log     {"requests": [{"action", "params"}], "max_in_flight": {action: n}}
Scenario keys (all optional):
  page_size             items per page of the paged listings (default 1000)
  page_sizes            {action: items per page}, before page_size
  image_references      {image id: [{"resourceType", "arn"}]}
  launch_permissions    {image id: [{"group"|"userId"|"organizationArn"|...: value}]}
  reports               [{"reportId", "imageId", "state", "creationTime", ...}]
  report_entries        [{"reportId", "accountId", "resourceType", "usageCount"}]
  deregister_results    {image id: [{"snapshotId", "returnCode"?}]}
  snapshot_states       {snapshot id: [state, ...]}  each poll takes the next, the last stays
  new_snapshot_states   states of snapshots CreateSnapshot makes (default ["completed"])
  new_snapshot_id       the id CreateSnapshot answers ("" answers no id)
  modifications         [{"volumeId", "modificationState", "targetVolumeType", "progress"}]
  volumes               [{"volumeId", "size"?, "status"?, "tags"?: {key: value}}]
  recommendations       [Compute Optimizer InstanceRecommendation objects]
  fail                  {action: {"code", "message"?, "status"?, "ids"?: [...]}}
                        (with "ids", only requests naming one of them fail)
  delay                 {action: {id: seconds}}
"""
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl
from xml.sax.saxutils import escape

NS = "http://ec2.amazonaws.com/doc/2016-11-15/"

lock = threading.Lock()
state = {}
log = []
in_flight = {}
max_in_flight = {}
counter = [0]


def indexed(params, prefix):
    """Values of Prefix.1, Prefix.2, ... in index order."""
    found = []
    for k, v in params.items():
        if k.startswith(prefix + ".") and k[len(prefix) + 1:].isdigit():
            found.append((int(k[len(prefix) + 1:]), v))
    return [v for _, v in sorted(found)]


def el(name, value):
    if value is None:
        return ""
    if isinstance(value, bool):
        value = "true" if value else "false"
    return f"<{name}>{escape(str(value))}</{name}>"


def items(name, rows):
    return f"<{name}>" + "".join(f"<item>{r}</item>" for r in rows) + f"</{name}>"


def answer(action, body):
    return 200, (f'<?xml version="1.0" encoding="UTF-8"?>\n<{action}Response xmlns="{NS}">'
                 f"<requestId>fixture-{action}</requestId>{body}</{action}Response>")


def error(code, message, status=400):
    return status, ('<?xml version="1.0" encoding="UTF-8"?>\n<Response><Errors><Error>'
                    f"<Code>{escape(code)}</Code><Message>{escape(message)}</Message>"
                    "</Error></Errors><RequestID>fixture</RequestID></Response>")


def page(rows, params):
    size = int(state.get("page_sizes", {}).get(params.get("Action"),
                                                state.get("page_size", 1000)))
    start = int(params.get("NextToken", "0") or "0")
    chunk = rows[start:start + size]
    nxt = str(start + size) if start + size < len(rows) else None
    return chunk, el("nextToken", nxt)


def image_references(params):
    rows = []
    for image in indexed(params, "ImageId"):
        for ref in state.get("image_references", {}).get(image, []):
            rows.append(el("imageId", image) + el("resourceType", ref.get("resourceType")) +
                        el("arn", ref.get("arn")))
    chunk, nxt = page(rows, params)
    return items("imageReferenceSet", chunk) + nxt


def image_attribute(params):
    image = params.get("ImageId", "")
    perms = state.get("launch_permissions", {}).get(image, [])
    rows = ["".join(el(k, v) for k, v in p.items()) for p in perms]
    return el("imageId", image) + items("launchPermission", rows)


def report_row(r):
    return (el("imageId", r.get("imageId")) + el("reportId", r.get("reportId")) +
            el("state", r.get("state")) + el("stateReason", r.get("stateReason")) +
            el("creationTime", r.get("creationTime")) +
            el("expirationTime", r.get("expirationTime")))


def create_report(params):
    counter[0] += 1
    rid = f"amiur-{counter[0]:08d}"
    state.setdefault("reports", []).append({
        "reportId": rid, "imageId": params.get("ImageId", ""), "state": "pending",
        "creationTime": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())})
    return el("reportId", rid)


def describe_reports(params):
    ids = indexed(params, "ReportId")
    images = indexed(params, "ImageId")
    rows = [report_row(r) for r in state.get("reports", [])
            if (not ids or r.get("reportId") in ids) and (not images or r.get("imageId") in images)]
    chunk, nxt = page(rows, params)
    return items("imageUsageReportSet", chunk) + nxt


def describe_entries(params):
    ids = indexed(params, "ReportId")
    rows = ["".join(el(k, e.get(k)) for k in ("reportId", "accountId", "resourceType",
                                               "usageCount", "imageId"))
            for e in state.get("report_entries", []) if not ids or e.get("reportId") in ids]
    chunk, nxt = page(rows, params)
    return items("imageUsageReportEntrySet", chunk) + nxt


def deregister(params):
    body = el("return", True)
    if params.get("DeleteAssociatedSnapshots") == "true":
        results = state.get("deregister_results", {}).get(params.get("ImageId", ""))
        if results is not None:
            body += items("deleteSnapshotResultSet",
                          [el("snapshotId", r.get("snapshotId")) +
                           el("returnCode", r.get("returnCode")) for r in results])
    return body


def describe_snapshots(params):
    rows = []
    for sid in indexed(params, "SnapshotId"):
        seq = state.setdefault("snapshot_states", {}).get(sid)
        if not seq:
            continue
        current = seq.pop(0) if len(seq) > 1 else seq[0]
        rows.append(el("snapshotId", sid) + el("status", current))
    return items("snapshotSet", rows)


def create_snapshot(params):
    if "new_snapshot_id" in state:
        sid = state["new_snapshot_id"]
    else:
        counter[0] += 1
        sid = f"snap-fx{counter[0]:08d}"
    if sid:
        state.setdefault("snapshot_states", {})[sid] = list(
            state.get("new_snapshot_states", ["completed"]))
    return el("snapshotId", sid) + el("volumeId", params.get("VolumeId")) + el("status", "pending")


def describe_volumes(params):
    ids = indexed(params, "VolumeId")
    rows = []
    for v in state.get("volumes", []):
        if ids and v["volumeId"] not in ids:
            continue
        tags = [el("key", k) + el("value", val) for k, val in v.get("tags", {}).items()]
        rows.append(el("volumeId", v["volumeId"]) + el("size", v.get("size")) +
                    el("status", v.get("status")) + items("tagSet", tags))
    chunk, nxt = page(rows, params)
    return items("volumeSet", chunk) + nxt


def describe_modifications(params):
    rows = ["".join(el(k, m.get(k)) for k in ("volumeId", "modificationState", "targetVolumeType",
                                               "progress"))
            for m in state.get("modifications", [])]
    chunk, nxt = page(rows, params)
    return items("volumeModificationSet", chunk) + nxt


def modify_volume(params):
    return ("<volumeModification>" + el("volumeId", params.get("VolumeId")) +
            el("modificationState", "modifying") + "</volumeModification>")


HANDLERS = {
    "DescribeImageReferences": image_references,
    "DescribeImageAttribute": image_attribute,
    "CreateImageUsageReport": create_report,
    "DescribeImageUsageReports": describe_reports,
    "DescribeImageUsageReportEntries": describe_entries,
    "DeregisterImage": deregister,
    "DescribeSnapshots": describe_snapshots,
    "CreateSnapshot": create_snapshot,
    "DescribeVolumes": describe_volumes,
    "DeleteVolume": lambda p: el("return", True),
    "DeleteSnapshot": lambda p: el("return", True),
    "ModifyVolume": modify_volume,
    "DescribeVolumesModifications": describe_modifications,
}


def recommendations(body):
    recs = state.get("recommendations", [])
    size = int(state.get("page_size", 1000))
    start = int(body.get("nextToken", "0") or "0")
    out = {"instanceRecommendations": recs[start:start + size], "errors": []}
    if start + size < len(recs):
        out["nextToken"] = str(start + size)
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/_fixture/log":
            with lock:
                self.send(200, json.dumps({"requests": log, "max_in_flight": max_in_flight}),
                          "application/json")
        else:
            self.send(404, "{}", "application/json")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode()
        if self.path == "/_fixture/state":
            with lock:
                state.clear()
                state.update(json.loads(raw))
                log.clear()
                max_in_flight.clear()
            self.send(200, "{}", "application/json")
            return
        target = self.headers.get("X-Amz-Target", "")
        if target:
            self.json_call(target.split(".")[-1], json.loads(raw or "{}"))
        else:
            self.query_call(dict(parse_qsl(raw, keep_blank_values=True)))

    def failure(self, action, params):
        rule = state.get("fail", {}).get(action)
        if not rule:
            return None
        ids = rule.get("ids")
        if ids is not None and not any(v in ids for v in params.values() if isinstance(v, str)):
            return None
        return rule

    def enter(self, action, params):
        with lock:
            log.append({"action": action, "params": params})
            in_flight[action] = in_flight.get(action, 0) + 1
            max_in_flight[action] = max(max_in_flight.get(action, 0), in_flight[action])
            delays = state.get("delay", {}).get(action, {})
            wait = max([delays.get(v, 0) for v in params.values() if isinstance(v, str)] + [0])
        time.sleep(wait)

    def leave(self, action):
        with lock:
            in_flight[action] -= 1

    def query_call(self, params):
        action = params.get("Action", "")
        self.enter(action, params)
        try:
            with lock:
                rule = self.failure(action, params)
                handler = HANDLERS.get(action)
                if rule:
                    status, body = error(rule["code"], rule.get("message", ""),
                                         rule.get("status", 400))
                elif handler is None:
                    status, body = error("InvalidAction", f"{action} is not served here")
                else:
                    status, body = answer(action, handler(params))
        finally:
            self.leave(action)
        self.send(status, body, "text/xml")

    def json_call(self, operation, body):
        self.enter(operation, {k: v for k, v in body.items() if isinstance(v, (str, int))})
        try:
            with lock:
                rule = self.failure(operation, {})
                if rule:
                    status = rule.get("status", 400)
                    out = {"__type": rule["code"], "message": rule.get("message", "")}
                elif operation == "GetEC2InstanceRecommendations":
                    status, out = 200, recommendations(body)
                else:
                    status, out = 400, {"__type": "UnknownOperationException", "message": ""}
        finally:
            self.leave(operation)
        self.send(status, json.dumps(out), "application/x-amz-json-1.0")


class Server(ThreadingHTTPServer):
    # Bursts of fresh connections from wide batches would overflow the default backlog of 5.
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
