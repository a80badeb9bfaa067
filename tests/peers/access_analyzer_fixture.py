#!/usr/bin/env python3
"""IAM Access Analyzer's ValidatePolicy, which moto lacks, for the policy editor's AWS check.

Usage: access_analyzer_fixture.py KEY_ID SECRET   (listens on 127.0.0.1, a free port)
Prints "PORT <n>" once it listens and serves until its standard input closes.

Speaks the REST-JSON form of botocore's accessanalyzer model: POST /policy/validation with the
query members nextToken and maxResults and a JSON body that must pass botocore's own parameter
validation for ValidatePolicyRequest. Every request's SigV4 signature is checked by signing the
same request again with botocore's signer (at the request's own X-Amz-Date) for the given key;
a mismatch answers 403 InvalidSignatureException, as AWS does.
The test drives it over two paths:
  POST /_fixture/state   replace the scenario (JSON, keys below)
  GET  /_fixture/log     {"requests": [{"query", "body", "scope", "signed_headers"}]}
Scenario keys (all optional):
  pages    [[finding, ...], ...]  answered in turn; each page but the last carries a nextToken
           (tokens hold "/", "+" and "=" so their encoding is exercised)
  fail     {"status", "type", "message"}  answer every validation with this error
"""
import datetime
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, quote, urlparse

import botocore.auth as auth
import botocore.session
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.exceptions import ParamValidationError
from botocore.validate import validate_parameters

KEY_ID, SECRET = sys.argv[1], sys.argv[2]
MODEL = botocore.session.get_session().get_service_model("accessanalyzer")
OPERATION = MODEL.operation_model("ValidatePolicy")

lock = threading.Lock()
sign_lock = threading.Lock()
state = {}
log = []


def token_of(index):
    return f"page/{index}+of=pages"


def index_of(token):
    if not token:
        return 0
    for i in range(1, 1000):
        if token_of(i) == token:
            return i
    return None


def botocore_authorization(method, host, raw_path, headers, body, signed, region, service, timestamp):
    """The Authorization header botocore's signer makes of this request at its own time."""
    token = headers.get("x-amz-security-token")
    creds = Credentials(KEY_ID, SECRET, token)
    to_sign = {name: headers.get(name, "") for name in signed if name != "x-amz-security-token"}
    request = AWSRequest(method=method, url=f"https://{host}{raw_path}", headers=to_sign, data=body)
    fixed = datetime.datetime.strptime(timestamp, "%Y%m%dT%H%M%SZ")
    with sign_lock:
        original = auth.get_current_datetime
        auth.get_current_datetime = lambda: fixed
        try:
            auth.SigV4Auth(creds, service, region).add_auth(request)
        finally:
            auth.get_current_datetime = original
    return request.headers.get("Authorization", "")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, error_type=None):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("x-amzn-RequestId", "fixture-request")
        if error_type:
            self.send_header("x-amzn-ErrorType", error_type)
        self.end_headers()
        self.wfile.write(data)

    def error(self, status, error_type, message):
        self.send(status, {"message": message}, error_type)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        if urlparse(self.path).path == "/_fixture/log":
            with lock:
                return self.send(200, {"requests": list(log)})
        self.error(404, "ResourceNotFoundException", "Not found")

    def do_POST(self):
        global state
        body = self.read_body()
        url = urlparse(self.path)
        if url.path == "/_fixture/state":
            with lock:
                state = json.loads(body or b"{}")
                log.clear()
            return self.send(200, {})
        if url.path != "/policy/validation":
            return self.error(404, "ResourceNotFoundException", "Unknown operation")

        headers = {k.lower(): v for k, v in self.headers.items()}
        authorization = headers.get("authorization", "")
        try:
            credential = authorization.split("Credential=", 1)[1].split(",", 1)[0]
            key_id, date, region, service, _ = credential.split("/")
            signed = authorization.split("SignedHeaders=", 1)[1].split(",", 1)[0].strip().split(";")
        except (IndexError, ValueError):
            return self.error(403, "MissingAuthenticationTokenException", "Missing Authentication Token")
        query = dict(parse_qsl(url.query, keep_blank_values=True))
        # The URL as botocore would build it from the decoded members, so a badly encoded query
        # fails the check as it would at AWS.
        rebuilt = url.path + ("?" + "&".join(f"{quote(k, safe='-_.~')}={quote(v, safe='-_.~')}"
                                             for k, v in sorted(query.items())) if query else "")
        expected = botocore_authorization(
            "POST", headers.get("host", ""), rebuilt, headers, body, signed, region, service,
            headers.get("x-amz-date", ""))
        # botocore joins the parts with ", "; the page's general signer with ",".
        if key_id != KEY_ID or authorization.replace(", ", ",") != expected.replace(", ", ","):
            return self.error(403, "InvalidSignatureException",
                              "The request signature we calculated does not match the signature you provided.")

        try:
            params = json.loads(body or b"{}")
            if "maxResults" in query:
                params["maxResults"] = int(query["maxResults"])
            if "nextToken" in query:
                params["nextToken"] = query["nextToken"]
            validate_parameters(params, OPERATION.input_shape)
        except (ValueError, ParamValidationError) as e:
            return self.send(400, {"message": str(e), "reason": "fieldValidationFailed"}, "ValidationException")

        with lock:
            log.append({"query": query, "body": params, "scope": f"{date}/{region}/{service}",
                        "signed_headers": signed})
            scenario = dict(state)
        fail = scenario.get("fail")
        if fail:
            return self.send(fail.get("status", 400), {"message": fail.get("message", "Failed"), "reason": "other"},
                             fail.get("type", "ValidationException"))
        pages = scenario.get("pages") or [[]]
        index = index_of(query.get("nextToken"))
        if index is None or index >= len(pages):
            return self.send(400, {"message": "Invalid pagination token", "reason": "other"}, "ValidationException")
        answer = {"findings": pages[index]}
        if index + 1 < len(pages):
            answer["nextToken"] = token_of(index + 1)
        self.send(200, answer)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
