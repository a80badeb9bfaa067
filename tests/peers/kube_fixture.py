#!/usr/bin/env python3
"""A small Kubernetes API server for tests.

Speaks enough of the API for our client and for kubectl: /version, discovery, typed lists with
limit/continue and label/field selectors, watches with bookmarks and a 410 after a compaction,
events, pod logs with follow, custom resource definitions with the custom resources of their served
versions (and an injectable delay per resource), the metrics API and Status errors (401/403/404/410). RBAC, storage
and configuration kinds list and read like the rest; field selectors honour backslash escapes.
Every request's user, method, raw path and query is recorded (/fixture/requests).

TLS only, on 127.0.0.1. Callers authenticate with a bearer token or a client certificate signed by
the CA given with --client-ca. Tests drive the state through /fixture/* with the control token.
The server exits when its parent goes away or after --lifetime seconds.
"""
import argparse
import base64
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# (group/version, plural) -> (kind, namespaced)
RESOURCES = {
    ("v1", "nodes"): ("Node", False),
    ("v1", "namespaces"): ("Namespace", False),
    ("v1", "pods"): ("Pod", True),
    ("v1", "services"): ("Service", True),
    ("v1", "events"): ("Event", True),
    ("v1", "configmaps"): ("ConfigMap", True),
    ("v1", "secrets"): ("Secret", True),
    ("v1", "serviceaccounts"): ("ServiceAccount", True),
    ("v1", "persistentvolumeclaims"): ("PersistentVolumeClaim", True),
    ("apps/v1", "deployments"): ("Deployment", True),
    ("apps/v1", "replicasets"): ("ReplicaSet", True),
    ("apps/v1", "statefulsets"): ("StatefulSet", True),
    ("apps/v1", "daemonsets"): ("DaemonSet", True),
    ("batch/v1", "jobs"): ("Job", True),
    ("batch/v1", "cronjobs"): ("CronJob", True),
    ("networking.k8s.io/v1", "ingresses"): ("Ingress", True),
    ("policy/v1", "poddisruptionbudgets"): ("PodDisruptionBudget", True),
    ("autoscaling/v2", "horizontalpodautoscalers"): ("HorizontalPodAutoscaler", True),
    ("scheduling.k8s.io/v1", "priorityclasses"): ("PriorityClass", False),
    ("metrics.k8s.io/v1beta1", "pods"): ("PodMetrics", True),
    ("discovery.k8s.io/v1", "endpointslices"): ("EndpointSlice", True),
    ("networking.k8s.io/v1", "networkpolicies"): ("NetworkPolicy", True),
    ("metrics.k8s.io/v1beta1", "nodes"): ("NodeMetrics", False),
    ("v1", "persistentvolumes"): ("PersistentVolume", False),
    ("v1", "replicationcontrollers"): ("ReplicationController", True),
    ("v1", "limitranges"): ("LimitRange", True),
    ("v1", "resourcequotas"): ("ResourceQuota", True),
    ("storage.k8s.io/v1", "storageclasses"): ("StorageClass", False),
    ("rbac.authorization.k8s.io/v1", "roles"): ("Role", True),
    ("rbac.authorization.k8s.io/v1", "rolebindings"): ("RoleBinding", True),
    ("rbac.authorization.k8s.io/v1", "clusterroles"): ("ClusterRole", False),
    ("rbac.authorization.k8s.io/v1", "clusterrolebindings"): ("ClusterRoleBinding", False),
    ("apiextensions.k8s.io/v1", "customresourcedefinitions"): ("CustomResourceDefinition", False),
}
# The short names kubectl resolves through discovery (svc, rs, ...), as a real server lists them.
SHORT_NAMES = {"services": ["svc"], "pods": ["po"], "nodes": ["no"], "namespaces": ["ns"],
               "deployments": ["deploy"], "replicasets": ["rs"], "replicationcontrollers": ["rc"],
               "configmaps": ["cm"], "cronjobs": ["cj"], "ingresses": ["ing"]}
# Kinds with a scale subresource: GET answers it from spec.replicas.
SCALABLE = {"deployments", "replicasets", "statefulsets", "replicationcontrollers"}
KIND_TO_RESOURCE = {}
for (gv, plural), (kind, _) in RESOURCES.items():
    KIND_TO_RESOURCE[kind] = (gv, plural)
# Gateways are stored once and served under the versions --gateway names.
GATEWAY_GROUP = "gateway.networking.k8s.io"
GATEWAY_STORED = (GATEWAY_GROUP + "/v1", "gateways")
KIND_TO_RESOURCE["Gateway"] = GATEWAY_STORED
GATEWAY_SERVED = []


# Custom resources: every served version of a stored CRD reads the same objects, kept under the
# CRD's first served version. (served group/version, plural) -> that canonical group/version.
CANONICAL = {}
DELAYS = {}  # plural -> seconds every request for it waits first


def register_crd(crd):
    spec = crd.get("spec", {})
    names = spec.get("names", {})
    plural, kind = names.get("plural"), names.get("kind")
    served = [v["name"] for v in spec.get("versions", []) if v.get("served")]
    if not plural or not kind or not served:
        return
    namespaced = spec.get("scope") == "Namespaced"
    canonical = spec["group"] + "/" + served[0]
    for v in served:
        RESOURCES[(spec["group"] + "/" + v, plural)] = (kind, namespaced)
        CANONICAL[(spec["group"] + "/" + v, plural)] = canonical
    KIND_TO_RESOURCE[kind] = (canonical, plural)


class Store:
    def __init__(self):
        self.lock = threading.Condition()
        self.rv = 100
        self.compacted = 0
        self.objects = {}  # (gv, plural, ns, name) -> obj
        self.history = []  # (rv, type, gv, plural, obj)
        self.logs = {}  # "ns/pod/container" -> [lines]
        self.requests = []  # (user, method, path)

    def next_rv(self):
        self.rv += 1
        return self.rv

    def put(self, obj, record=True):
        if obj["kind"] == "CustomResourceDefinition":
            register_crd(obj)
        gv, plural = KIND_TO_RESOURCE[obj["kind"]]
        meta = obj.setdefault("metadata", {})
        _, namespaced = RESOURCES[(gv, plural)]
        ns = meta.get("namespace", "default") if namespaced else ""
        if namespaced:
            meta["namespace"] = ns
        obj.setdefault("apiVersion", gv)
        key = (gv, plural, ns, meta["name"])
        existed = key in self.objects
        meta.setdefault("uid", "uid-%s-%s-%s" % (plural, ns or "cluster", meta["name"]))
        meta.setdefault("creationTimestamp", "2024-01-01T00:00:00Z")
        meta["resourceVersion"] = str(self.next_rv())
        self.objects[key] = obj
        if record:
            self.history.append((self.rv, "MODIFIED" if existed else "ADDED", gv, plural, obj))
        self.lock.notify_all()

    def delete(self, kind, ns, name):
        gv, plural = KIND_TO_RESOURCE[kind]
        _, namespaced = RESOURCES[(gv, plural)]
        key = (gv, plural, ns if namespaced else "", name)
        obj = self.objects.pop(key, None)
        if obj is None:
            return False
        obj = json.loads(json.dumps(obj))
        obj["metadata"]["resourceVersion"] = str(self.next_rv())
        self.history.append((self.rv, "DELETED", gv, plural, obj))
        self.lock.notify_all()
        return True


STORE = Store()
ARGS = None
TOKENS = {}  # token -> user
FORBIDDEN = {}  # user -> set of plurals the user may not touch


def status(code, reason, message):
    return {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": message, "reason": reason, "code": code}


def label_match(selector, labels):
    if not selector:
        return True
    if " in (" in selector or " notin (" in selector:
        return label_match_sets(selector, labels)
    for term in selector.split(","):
        term = term.strip()
        if not term:
            continue
        if "!=" in term:
            k, v = term.split("!=", 1)
            if labels.get(k.strip()) == v.strip():
                return False
        elif "=" in term:
            k, v = term.replace("==", "=").split("=", 1)
            if labels.get(k.strip()) != v.strip():
                return False
        elif term.startswith("!"):
            if term[1:] in labels:
                return False
        elif term not in labels:
            return False
    return True


def field_value(obj, path):
    cur = obj
    for part in path.split("."):
        if not isinstance(cur, dict):
            return ""
        cur = cur.get(part, "")
    return "" if cur is None else str(cur)


def split_selector(selector):
    """Terms split at unescaped commas, as the API server reads them (backslash escapes)."""
    terms, cur, i = [], "", 0
    while i < len(selector):
        c = selector[i]
        if c == "\\" and i + 1 < len(selector):
            cur += c + selector[i + 1]
            i += 2
            continue
        if c == ",":
            terms.append(cur)
            cur = ""
        else:
            cur += c
        i += 1
    terms.append(cur)
    return terms


def split_term(term, op):
    """(field, value) at the first unescaped `op`, with the value unescaped; None without one."""
    i = 0
    while i < len(term):
        if term[i] == "\\":
            i += 2
            continue
        if term.startswith(op, i):
            value = term[i + len(op):]
            out, j = "", 0
            while j < len(value):
                if value[j] == "\\" and j + 1 < len(value):
                    j += 1
                out += value[j]
                j += 1
            return term[:i], out
        i += 1
    return None


def field_match(selector, obj):
    if not selector:
        return True
    for term in split_selector(selector):
        if "\\" in term:
            for op, want in (("!=", False), ("==", True), ("=", True)):
                kv = split_term(term, op)
                if kv:
                    if (field_value(obj, kv[0]) == kv[1]) != want:
                        return False
                    break
            continue
        if "!=" in term:
            k, v = term.split("!=", 1)
            if field_value(obj, k) == v:
                return False
        elif "=" in term:
            k, v = term.replace("==", "=").split("=", 1)
            if field_value(obj, k) != v:
                return False
    return True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        if ARGS.verbose:
            sys.stderr.write("kube_fixture: " + (fmt % args) + "\n")

    # --- plumbing -------------------------------------------------------------------------
    def send_json(self, code, body, extra=None):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def start_chunked(self, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

    def chunk(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def end_chunks(self):
        try:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            pass

    def user(self):
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Bearer "):
            token = auth[len("Bearer "):]
            if ARGS.accept_eks and token.startswith("k8s-aws-v1."):
                return "eks-user"
            return TOKENS.get(token)
        cert = self.connection.getpeercert()
        if cert:
            for rdn in cert.get("subject", ()):
                for k, v in rdn:
                    if k == "commonName":
                        return v
        return None

    # --- routing --------------------------------------------------------------------------
    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def route(self, method):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        # Segments are split before decoding, as a real server does: %2F stays inside a name.
        raw_parts = [p for p in url.path.split("/") if p != ""]
        parts = [urllib.parse.unquote(p) for p in raw_parts]
        try:
            if parts[:1] == ["fixture"]:
                return self.control(parts[1:], query)
            user = self.user()
            with STORE.lock:
                STORE.requests.append((user, method, url.path, url.query))
            if user is None:
                return self.send_json(401, status(401, "Unauthorized", "Unauthorized"))
            if url.path == "/version":
                return self.send_json(200, {"major": ARGS.major, "minor": ARGS.minor,
                                            "gitVersion": ARGS.git_version, "platform": "linux/amd64"})
            if parts == ["api"]:
                return self.send_json(200, {"kind": "APIVersions", "versions": ["v1"],
                                            "serverAddressByClientCIDRs": [
                                                {"clientCIDR": "0.0.0.0/0",
                                                 "serverAddress": "127.0.0.1"}]})
            if parts == ["apis"]:
                return self.send_json(200, self.group_list())
            if parts[:1] == ["api"] and len(parts) == 2:
                return self.send_json(200, self.resource_list("v1"))
            if parts[:1] == ["apis"] and len(parts) == 3:
                return self.send_json(200, self.resource_list(parts[1] + "/" + parts[2]))
            return self.resource(user, method, parts, query)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def group_list(self):
        groups = {}
        for (gv, _plural) in RESOURCES:
            if "/" in gv:
                g, v = gv.split("/")
                groups.setdefault(g, []).append(v)
        out = []
        for g, versions in sorted(groups.items()):
            vs = [{"groupVersion": g + "/" + v, "version": v} for v in sorted(set(versions))]
            out.append({"name": g, "versions": vs, "preferredVersion": vs[0]})
        return {"kind": "APIGroupList", "apiVersion": "v1", "groups": out}

    def resource_list(self, gv):
        res = []
        for (rgv, plural), (kind, namespaced) in RESOURCES.items():
            if rgv == gv:
                res.append({"name": plural, "singularName": kind.lower(), "namespaced": namespaced,
                            "kind": kind, "verbs": ["get", "list", "watch"],
                            "shortNames": SHORT_NAMES.get(plural, [])})
                if plural in SCALABLE:
                    res.append({"name": plural + "/scale", "singularName": "", "namespaced": namespaced,
                                "group": "autoscaling", "version": "v1", "kind": "Scale",
                                "verbs": ["get", "patch", "update"]})
                if plural == "pods" and gv == "v1":
                    res.append({"name": "pods/log", "singularName": "", "namespaced": True,
                                "kind": "Pod", "verbs": ["get"]})
        if not res:
            return status(404, "NotFound", "the server could not find the requested resource")
        return {"kind": "APIResourceList", "apiVersion": "v1", "groupVersion": gv, "resources": res}

    def resource(self, user, method, parts, query):
        if method != "GET":
            return self.send_json(405, status(405, "MethodNotAllowed", "method not allowed"))
        if parts[:1] == ["api"] and len(parts) >= 3:
            gv, rest = parts[1], parts[2:]
        elif parts[:1] == ["apis"] and len(parts) >= 4:
            gv, rest = parts[1] + "/" + parts[2], parts[3:]
        else:
            return self.send_json(404, status(404, "NotFound", "the server could not find the requested resource"))
        ns = None
        if len(rest) >= 3 and rest[0] == "namespaces":
            ns, rest = rest[1], rest[2:]
        elif len(rest) == 2 and rest[0] == "namespaces" and gv == "v1":
            rest = ["namespaces", rest[1]]
        plural = rest[0]
        name = rest[1] if len(rest) > 1 else None
        sub = rest[2] if len(rest) > 2 else None
        early = self.optional_api(gv, plural)
        if early is not None:
            return self.send_json(*early)
        if plural == "gateways" and gv.startswith(GATEWAY_GROUP + "/"):
            if gv.split("/")[1] not in GATEWAY_SERVED:
                return self.send_json(404, status(404, "NotFound", "the server could not find the requested resource"))
            gv = GATEWAY_STORED[0]
        if len(rest) > 3 or (gv, plural) not in RESOURCES:
            return self.send_json(404, status(404, "NotFound", "the server could not find the requested resource"))
        if DELAYS.get(plural):
            time.sleep(DELAYS[plural])
        gv = CANONICAL.get((gv, plural), gv)
        if plural in FORBIDDEN.get(user, set()):
            scope = ("in the namespace \"%s\"" % ns) if ns else "at the cluster scope"
            return self.send_json(403, status(403, "Forbidden",
                                              "%s is forbidden: User \"%s\" cannot list resource \"%s\" in API group \"%s\" %s"
                                              % (plural, user, plural, gv.split("/")[0] if "/" in gv else "", scope)))
        if gv.startswith("metrics") and ARGS.no_metrics:
            return self.send_json(503, status(503, "ServiceUnavailable", "the server is currently unable to handle the request"))
        if name is None:
            if query.get("watch") in ("1", "true"):
                return self.watch(gv, plural, ns, query)
            return self.list(gv, plural, ns, query)
        _, namespaced = RESOURCES[(gv, plural)]
        key = (gv, plural, (ns or "default") if namespaced else "", name)
        with STORE.lock:
            obj = STORE.objects.get(key)
        if obj is None:
            return self.send_json(404, status(404, "NotFound", "%s \"%s\" not found" % (plural, name)))
        if sub == "log" and plural == "pods":
            return self.logs(obj, query, user)
        if sub == "scale" and plural in SCALABLE:
            replicas = obj.get("spec", {}).get("replicas", 1)
            return self.send_json(200, {"kind": "Scale", "apiVersion": "autoscaling/v1",
                                        "metadata": {"name": name, "namespace": ns or "default"},
                                        "spec": {"replicas": replicas},
                                        "status": {"replicas": replicas}})
        if sub is not None and sub != "status":
            return self.send_json(404, status(404, "NotFound", "the server could not find the requested resource"))
        return self.send_json(200, obj)

    def optional_api(self, gv, plural):
        """The metrics and Gateway API modes: an error answer (code, body), or None to serve."""
        if gv.startswith("metrics.k8s.io/"):
            mode = ARGS.metrics
            if mode == "404":
                return 404, status(404, "NotFound", "the server could not find the requested resource")
            if mode == "403":
                return 403, status(403, "Forbidden", "pods.metrics.k8s.io is forbidden: User cannot list resource \"pods\" in API group \"metrics.k8s.io\"")
            if mode == "503":
                return 503, status(503, "ServiceUnavailable", "the server is currently unable to handle the request")
            if mode == "slow":
                time.sleep(ARGS.slow_seconds)
        if gv.startswith(GATEWAY_GROUP + "/") and plural == "gateways":
            mode = ARGS.gateway
            if mode == "forbidden":
                return 403, status(403, "Forbidden", "gateways.gateway.networking.k8s.io is forbidden: User cannot list resource \"gateways\" in API group \"gateway.networking.k8s.io\"")
            if mode == "slow-v1" and gv.endswith("/v1"):
                time.sleep(ARGS.slow_seconds)
        return None

    def matching(self, gv, plural, ns, query):
        out = []
        for (ogv, oplural, ons, _name), obj in STORE.objects.items():
            if ogv != gv or oplural != plural or (ns is not None and ons != ns):
                continue
            if not label_match(query.get("labelSelector", ""), obj["metadata"].get("labels") or {}):
                continue
            if not field_match(query.get("fieldSelector", ""), obj):
                continue
            out.append(obj)
        out.sort(key=lambda o: (o["metadata"].get("namespace", ""), o["metadata"]["name"]))
        return out

    def list(self, gv, plural, ns, query):
        kind, _ = RESOURCES[(gv, plural)]
        with STORE.lock:
            items = self.matching(gv, plural, ns, query)
            rv = STORE.rv
        start = 0
        cont = query.get("continue", "")
        if cont:
            try:
                token = json.loads(base64.urlsafe_b64decode(cont.encode()))
                start, rv = int(token["start"]), int(token["rv"])
            except (ValueError, KeyError, TypeError):
                return self.send_json(400, status(400, "BadRequest", "invalid continue token"))
            if rv < STORE.compacted:
                return self.send_json(410, status(410, "Expired",
                                                  "The provided continue parameter is too old to display a consistent list result."))
        limit = int(query.get("limit", "0") or 0)
        page = items[start:start + limit] if limit > 0 else items[start:]
        meta = {"resourceVersion": str(rv)}
        if limit > 0 and start + limit < len(items):
            meta["continue"] = base64.urlsafe_b64encode(
                json.dumps({"start": start + limit, "rv": rv}).encode()).decode()
            meta["remainingItemCount"] = len(items) - start - limit
        self.send_json(200, {"kind": kind + "List", "apiVersion": gv, "metadata": meta, "items": page})

    def watch(self, gv, plural, ns, query):
        try:
            since = int(query.get("resourceVersion", "0") or 0)
        except ValueError:
            since = 0
        bookmarks = query.get("allowWatchBookmarks") in ("1", "true")
        timeout = float(query.get("timeoutSeconds", "0") or 0) or 1800
        deadline = time.time() + timeout
        kind, _ = RESOURCES[(gv, plural)]
        self.start_chunked("application/json")
        if since and since < STORE.compacted:
            self.chunk(json.dumps({"type": "ERROR", "object": status(
                410, "Expired", "too old resource version: %d (%d)" % (since, STORE.compacted))}) + "\n")
            return self.end_chunks()
        if not since:
            # "Most recent": start with synthetic ADDED events of what exists now.
            with STORE.lock:
                for obj in self.matching(gv, plural, ns, query):
                    self.chunk(json.dumps({"type": "ADDED", "object": obj}) + "\n")
                since = STORE.rv
        last_bookmark = time.time()
        drop_gen = STORE.watch_drops
        while time.time() < deadline and STORE.watch_drops == drop_gen:
            with STORE.lock:
                if STORE.compacted > since:
                    events = None
                else:
                    events = [h for h in STORE.history if h[0] > since and h[2] == gv and h[3] == plural]
                    if not events:
                        STORE.lock.wait(0.2)
                        events = [h for h in STORE.history if h[0] > since and h[2] == gv and h[3] == plural]
                current = STORE.rv
            if events is None:
                self.chunk(json.dumps({"type": "ERROR", "object": status(
                    410, "Expired", "too old resource version: %d (%d)" % (since, STORE.compacted))}) + "\n")
                return self.end_chunks()
            for rv, typ, _gv, _plural, obj in events:
                since = rv
                o_ns = obj["metadata"].get("namespace", "")
                if ns is not None and o_ns != ns:
                    continue
                if not label_match(query.get("labelSelector", ""), obj["metadata"].get("labels") or {}):
                    continue
                if not field_match(query.get("fieldSelector", ""), obj):
                    continue
                self.chunk(json.dumps({"type": typ, "object": obj}) + "\n")
            if bookmarks and time.time() - last_bookmark >= ARGS.bookmark_every:
                since = max(since, current)
                self.chunk(json.dumps({"type": "BOOKMARK", "object": {
                    "kind": kind, "apiVersion": gv,
                    "metadata": {"resourceVersion": str(since)}}}) + "\n")
                last_bookmark = time.time()
        self.end_chunks()

    def logs(self, pod, query, user=None):
        return pod_log(self, pod, query, user)

    # --- control --------------------------------------------------------------------------
    def control(self, parts, query):
        if self.headers.get("X-Fixture-Token") != ARGS.control_token:
            return self.send_json(403, {"error": "bad control token"})
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length:
            body = json.loads(self.rfile.read(length) or b"null")
        else:
            body = json.loads(query["body"]) if "body" in query else None
        op = parts[0] if parts else ""
        with STORE.lock:
            if op == "apply":
                for obj in body if isinstance(body, list) else [body]:
                    STORE.put(obj)
                return self.send_json(200, {"resourceVersion": STORE.rv})
            if op == "delete":
                ok = STORE.delete(body["kind"], body.get("namespace", "default"), body["name"])
                return self.send_json(200 if ok else 404, {"deleted": ok})
            if op == "compact":
                STORE.compacted = STORE.rv + 1
                STORE.history = []
                STORE.lock.notify_all()
                return self.send_json(200, {"compacted": STORE.compacted})
            if op == "log":
                STORE.logs.setdefault(body["key"], []).extend(body.get("lines", []))
                log_stamp(body["key"], len(body.get("lines", [])), body.get("ts"))
                if body.get("end"):
                    STORE.logs_ended.add(body["key"])
                STORE.lock.notify_all()
                return self.send_json(200, {})
            if op in LOG_CONTROL:
                return self.send_json(*LOG_CONTROL[op](body))
            if op == "delay":
                DELAYS[body["plural"]] = float(body.get("seconds", 0))
                return self.send_json(200, {})
            if op == "requests":
                return self.send_json(200, [list(r) for r in STORE.requests])
            if op == "state":
                return self.send_json(200, {"rv": STORE.rv, "compacted": STORE.compacted})
        return self.send_json(404, {"error": "unknown control op"})


# --- pod logs: timestamps, since/tail/limit parameters, previous instances, restarts -----------
# Each log line has a kubelet timestamp (Unix nanoseconds) beside its text; the "synth" control op
# makes large logs that are generated as they are read (history, then a live rate).
STORE.log_ts = {}  # "ns/pod/container" -> [ns per line of STORE.logs]
STORE.log_prev = {}  # "ns/pod/container" -> [(ns, text)] of the previous instance
STORE.log_instance = {}  # "ns/pod/container" -> restart generation
STORE.watch_drops = 0
STORE.synth = {}  # "ns/pod/container" -> {history, rate, duration, t0, live_start}
# "ns/pod/container" -> {lines, bytes, newline}: a huge log made as it is read, for bounds tests.
STORE.bulk = {}
FOLLOW_LIMIT = 900


def rfc3339nano(ns):
    secs, frac = divmod(ns, 10 ** 9)
    text = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(secs))
    if frac:
        text += "." + ("%09d" % frac).rstrip("0")
    return text + "Z"


def parse_time_ns(text):
    import datetime
    t = text.strip().replace("z", "Z")
    frac_ns = 0
    if "." in t:
        head, rest = t.split(".", 1)
        digits = ""
        while rest and rest[0].isdigit():
            digits, rest = digits + rest[0], rest[1:]
        frac_ns = int((digits + "000000000")[:9])
        t = head + rest
    dt = datetime.datetime.fromisoformat(t.replace("Z", "+00:00"))
    return int(dt.timestamp()) * 10 ** 9 + frac_ns


def log_stamp(key, count, given=None):
    stamps = STORE.log_ts.setdefault(key, [])
    now = time.time_ns()
    for i in range(count):
        if given is not None and i < len(given):
            ts = given[i] if isinstance(given[i], int) else parse_time_ns(given[i])
        else:
            ts = max(now, (stamps[-1] + 1000) if stamps else 0)
        stamps.append(ts)


def label_match_sets(selector, labels):
    terms, depth, cur = [], 0, ""
    for ch in selector:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            terms.append(cur)
            cur = ""
        else:
            cur += ch
    terms.append(cur)
    for term in (t.strip() for t in terms):
        if not term:
            continue
        for op in (" notin (", " in ("):
            if op in term:
                k, vals = term.split(op, 1)
                values = [v.strip() for v in vals.rstrip(")").split(",") if v.strip()]
                has = labels.get(k.strip()) in values
                if (op == " in (" and not has) or (op == " notin (" and has):
                    return False
                break
        else:
            if not label_match(term, labels):
                return False
    return True


def synth_line(i):
    kind = i % 3
    if kind == 0:
        return "GET /api/items/%d 200 %dms from 10.0.%d.%d" % (i, i % 997, i % 250, i % 199)
    if kind == 1:
        return '{"level":"info","msg":"request done","item":%d,"took_ms":%d}' % (i, i % 997)
    return 'level=warn msg="slow call" item=%d took=%dms' % (i, i % 997)


def synth_entries(cfg, upto_ns):
    """Lines of a synthetic log up to `upto_ns`: (ns, text) from index cfg['next']."""
    out = []
    n_hist = cfg["history"]
    while True:
        i = cfg["next"]
        if i < n_hist:
            ts = cfg["t0"] + i * 1000
        else:
            k = i - n_hist
            if cfg["rate"] <= 0 or k >= cfg["rate"] * cfg["duration"]:
                cfg["done"] = True
                break
            ts = cfg["live_start"] + int(k * 10 ** 9 / cfg["rate"])
            if ts > upto_ns:
                break
        out.append((ts, synth_line(i)))
        cfg["next"] = i + 1
        if len(out) >= 20000:
            break
    return out


def log_entries(key, previous):
    if previous:
        return list(STORE.log_prev.get(key, []))
    lines = STORE.logs.get(key, [])
    stamps = STORE.log_ts.get(key, [])
    if len(stamps) < len(lines):
        log_stamp(key, len(lines) - len(stamps))
        stamps = STORE.log_ts[key]
    return list(zip(stamps, lines))


def pod_log(h, pod, query, user):
    ns = pod["metadata"]["namespace"]
    name = pod["metadata"]["name"]
    if "pods/log" in FORBIDDEN.get(user, set()):
        return h.send_json(403, status(403, "Forbidden",
                                       "pods \"%s\" is forbidden: User \"%s\" cannot get resource \"pods/log\" in API group \"\" in the namespace \"%s\"" % (name, user, ns)))
    spec = pod.get("spec", {})
    containers = [c["name"] for c in spec.get("containers", [])]
    inits = [c["name"] for c in spec.get("initContainers", [])]
    container = query.get("container") or (containers[0] if len(containers) == 1 else "")
    if not container:
        return h.send_json(400, status(400, "BadRequest",
                                       "a container name must be specified for pod %s, choose one of: [%s]"
                                       % (name, " ".join(containers))))
    if container not in containers + inits:
        return h.send_json(400, status(400, "BadRequest",
                                       "container %s is not valid for pod %s" % (container, name)))
    key = "%s/%s/%s" % (ns, name, container)
    truthy = ("1", "true")
    previous = query.get("previous") in truthy
    follow = query.get("follow") in truthy and not previous
    stamps = query.get("timestamps") in truthy
    if previous and key not in STORE.log_prev:
        return h.send_json(400, status(400, "BadRequest",
                                       "previous terminated container \"%s\" in pod \"%s\" not found" % (container, name)))
    since_ns = None
    try:
        if query.get("sinceTime"):
            since_ns = parse_time_ns(query["sinceTime"])
        elif query.get("sinceSeconds"):
            since_ns = time.time_ns() - int(query["sinceSeconds"]) * 10 ** 9
        tail = int(query["tailLines"]) if query.get("tailLines") else None
        limit = int(query["limitBytes"]) if query.get("limitBytes") else None
    except ValueError as e:
        return h.send_json(400, status(400, "BadRequest", "invalid log parameter: %s" % e))
    bulk = STORE.bulk.get(key) if not previous else None
    if bulk is not None:
        return bulk_log(h, bulk, stamps)
    synth = STORE.synth.get(key) if not previous else None
    with STORE.lock:
        instance = STORE.log_instance.get(key, 0)
        if synth is not None:
            synth = dict(synth, next=0, done=False)
            entries = []
        else:
            entries = log_entries(key, previous)
            sent = len(STORE.logs.get(key, []))
    if since_ns is not None:
        entries = [e for e in entries if e[0] >= since_ns]
    if tail is not None:
        entries = entries[-tail:] if tail > 0 else []
    h.start_chunked("text/plain")
    budget = [limit]

    def emit(batch):
        if not batch:
            return True
        data = "".join(((rfc3339nano(ts) + " ") if stamps else "") + text + "\n" for ts, text in batch).encode()
        if budget[0] is not None:
            data = data[:budget[0]]
            budget[0] -= len(data)
        if data:
            h.chunk(data)
        return budget[0] is None or budget[0] > 0

    for i in range(0, len(entries), 2000):
        if not emit(entries[i:i + 2000]):
            return h.end_chunks()
    if synth is not None:
        # History first, in full; live lines as their times come.
        while True:
            batch = synth_entries(synth, time.time_ns())
            batch = [e for e in batch if since_ns is None or e[0] >= since_ns]
            if not emit(batch):
                return h.end_chunks()
            if synth["done"] or (not follow and synth["next"] >= synth["history"]):
                break
            if len(batch) < 20000:
                time.sleep(0.02)
        return h.end_chunks()
    deadline = time.time() + FOLLOW_LIMIT
    while follow and time.time() < deadline:
        with STORE.lock:
            cur = STORE.logs.get(key, [])
            if len(cur) <= sent:
                STORE.lock.wait(0.2)
                cur = STORE.logs.get(key, [])
            new = log_entries(key, False)[sent:]
            sent = len(cur)
            ended = key in STORE.logs_ended
            gone = (("v1", "pods", ns, name) not in STORE.objects
                    or STORE.log_instance.get(key, 0) != instance)
        if not emit(new):
            break
        if (ended and not new) or gone:
            break
    h.end_chunks()


def bulk_log(h, cfg, stamps):
    """`lines` lines of `bytes` bytes each (the last without a line feed unless `newline`),
    written in pieces of at most 1 MiB so the fixture holds no whole line."""
    h.start_chunked("text/plain")
    base = time.time_ns() - cfg["lines"] * 1000
    piece = 1 << 20
    fill = b"x" * piece
    out = bytearray()
    for i in range(cfg["lines"]):
        if stamps:
            out += (rfc3339nano(base + i * 1000) + " ").encode()
        left = cfg["bytes"]
        while left > 0:
            n = min(piece - len(out), left) if len(out) < piece else 0
            out += fill[:n]
            left -= n
            if len(out) >= piece:
                h.chunk(bytes(out))
                out.clear()
        if cfg["newline"] or i + 1 < cfg["lines"]:
            out += b"\n"
    if out:
        h.chunk(bytes(out))
    h.end_chunks()


def control_bulk(body):
    STORE.bulk[body["key"]] = {"lines": int(body.get("lines", 1)), "bytes": int(body["bytes"]),
                               "newline": bool(body.get("newline", True))}
    return 200, {}


def control_restart(body):
    ns, name, container = body.get("namespace", "default"), body["pod"], body["container"]
    key = "%s/%s/%s" % (ns, name, container)
    pod = STORE.objects.get(("v1", "pods", ns, name))
    if pod is None:
        return 404, {"error": "no such pod"}
    STORE.log_prev[key] = log_entries(key, False)
    STORE.logs[key] = []
    STORE.log_ts[key] = []
    STORE.logs_ended.discard(key)
    STORE.log_instance[key] = STORE.log_instance.get(key, 0) + 1
    pod = json.loads(json.dumps(pod))
    statuses = pod.setdefault("status", {}).setdefault("containerStatuses", [])
    entry = next((c for c in statuses if c.get("name") == container), None)
    if entry is None:
        entry = {"name": container, "restartCount": 0}
        statuses.append(entry)
    entry["restartCount"] = entry.get("restartCount", 0) + 1
    entry["started"] = True
    entry["state"] = {"running": {"startedAt": rfc3339nano(time.time_ns())}}
    STORE.put(pod)
    return 200, {"restartCount": entry["restartCount"]}


def control_drop_watches(_body):
    STORE.watch_drops += 1
    STORE.lock.notify_all()
    return 200, {"drops": STORE.watch_drops}


def control_synth(body):
    now = time.time_ns()
    history = int(body.get("history", 0))
    for key in body["keys"]:
        STORE.synth[key] = {"history": history, "rate": float(body.get("rate", 0)),
                            "duration": float(body.get("duration", 0)),
                            "t0": now - history * 1000 - 10 ** 9,
                            "live_start": now + int(float(body.get("live_delay", 0)) * 10 ** 9)}
    return 200, {"keys": len(body["keys"])}


LOG_CONTROL = {"restart": control_restart, "drop_watches": control_drop_watches,
               "synth": control_synth, "bulk": control_bulk}


# --- Helm release storage: one Secret or ConfigMap per revision, as Helm 3 writes it -----------
def helm_payload(release):
    import base64
    import gzip
    return base64.b64encode(gzip.compress(json.dumps(release).encode())).decode()


def control_helm_release(body):
    """{release, storage: "secret"|"configMap", status?, payload?, zeros?} -> the object."""
    import base64
    rel = body["release"]
    name, ns, version = rel["name"], rel.get("namespace", "default"), int(rel.get("version", 1))
    status = body.get("status", rel.get("info", {}).get("status", "deployed"))
    payload = body["payload"] if "payload" in body else helm_payload(rel)
    if "zeros" in body:  # a gzip bomb: that many zero bytes, too big to send as a control body
        import base64
        import zlib
        z = zlib.compressobj(9, zlib.DEFLATED, 31)
        chunk, parts = bytes(1 << 20), []
        for _ in range(int(body["zeros"]) >> 20):
            parts.append(z.compress(chunk))
        parts.append(z.flush())
        payload = base64.b64encode(b"".join(parts)).decode()
    kind = "ConfigMap" if body.get("storage") == "configMap" else "Secret"
    obj = {"apiVersion": "v1", "kind": kind,
           "metadata": {"name": "sh.helm.release.v1.%s.v%d" % (name, version), "namespace": ns,
                        "labels": {"owner": "helm", "name": name, "status": status,
                                   "version": str(version)}}}
    if kind == "Secret":
        obj["type"] = "helm.sh/release.v1"
        obj["data"] = {"release": base64.b64encode(payload.encode()).decode()}
    else:
        obj["data"] = {"release": payload}
    STORE.put(obj)
    return 200, {"name": obj["metadata"]["name"]}


LOG_CONTROL["helm_release"] = control_helm_release


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 512  # a session opens up to 150 log streams at once

    def handle_error(self, request, client_address):
        if ARGS.verbose:
            super().handle_error(request, client_address)


def watchdog(parent, lifetime):
    end = time.time() + lifetime
    while time.time() < end and os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--client-ca", required=True)
    p.add_argument("--state", help="JSON: {tokens, forbidden, objects, logs}")
    p.add_argument("--control-token", required=True)
    p.add_argument("--lifetime", type=float, default=300)
    p.add_argument("--bookmark-every", type=float, default=1.0)
    p.add_argument("--major", default="1")
    p.add_argument("--minor", default="35")
    p.add_argument("--git-version", default="v1.35.0-fixture")
    p.add_argument("--no-metrics", action="store_true")
    p.add_argument("--metrics", default="ok", choices=["ok", "404", "403", "503", "slow"])
    p.add_argument("--gateway", default="absent",
                   choices=["v1", "v1beta1", "absent", "forbidden", "slow-v1"])
    p.add_argument("--slow-seconds", type=float, default=7.0)
    p.add_argument("--accept-eks", action="store_true", help="take any k8s-aws-v1. token")
    p.add_argument("--verbose", action="store_true")
    ARGS = p.parse_args()
    served = {"v1": ["v1", "v1beta1"], "v1beta1": ["v1beta1"], "forbidden": ["v1", "v1beta1"],
              "slow-v1": ["v1"]}.get(ARGS.gateway, [])
    if served:
        GATEWAY_SERVED.extend(served)
        RESOURCES[GATEWAY_STORED] = ("Gateway", True)
    STORE.logs_ended = set()
    if ARGS.state:
        with open(ARGS.state) as f:
            state = json.load(f)
        STORE.lock.acquire()
        TOKENS.update(state.get("tokens", {}))
        for user, plurals in state.get("forbidden", {}).items():
            FORBIDDEN[user] = set(plurals)
        for obj in state.get("objects", []):
            STORE.put(obj, record=False)
        for key, lines in state.get("logs", {}).items():
            STORE.logs[key] = list(lines)
            log_stamp(key, len(lines))
        STORE.lock.release()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(ARGS.cert, ARGS.key)
    ctx.load_verify_locations(ARGS.client_ca)
    ctx.verify_mode = ssl.CERT_OPTIONAL
    server = Server(("127.0.0.1", ARGS.port), Handler)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=watchdog, args=(os.getppid(), ARGS.lifetime), daemon=True).start()
    port = server.server_address[1]
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, ARGS.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
