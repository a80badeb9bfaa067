"""Checks AWS Signature Version 4 headers with botocore's own signer.

One JSON request per line on stdin: {"method", "url", "headers", "body", "secret", "token"}
(`url` as the signer saw it, headers as received). One JSON answer per line on stdout:
{"ok": bool, "reason": text}. Used by the test peers that stand in for services moto lacks.
"""
import json
import re
import sys

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

AUTH = re.compile(
    r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
    r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$"
)


def check(item):
    headers = {k.lower(): v for k, v in item["headers"].items()}
    match = AUTH.match(headers.get("authorization", ""))
    if not match:
        return {"ok": False, "reason": "no SigV4 Authorization header"}
    _key, _day, region, service, signed, signature = match.groups()
    names = signed.split(";")
    missing = [n for n in names if n not in headers]
    if missing:
        return {"ok": False, "reason": "signed headers not sent: " + ",".join(missing)}
    request = AWSRequest(
        method=item["method"],
        url=item["url"],
        data=item["body"].encode("utf-8"),
        headers={n: headers[n] for n in names},
    )
    request.context["timestamp"] = headers.get("x-amz-date", "")
    auth = SigV4Auth(Credentials("unused", item["secret"], item.get("token")), service, region)
    expected = auth.signature(auth.string_to_sign(request, auth.canonical_request(request)), request)
    if expected != signature:
        return {"ok": False, "reason": "signature does not match"}
    return {"ok": True, "reason": ""}


for line in sys.stdin:
    try:
        answer = check(json.loads(line))
    except Exception as error:  # a malformed request is a failed check, never a dead checker
        answer = {"ok": False, "reason": f"check failed: {error}"}
    sys.stdout.write(json.dumps(answer) + "\n")
    sys.stdout.flush()
