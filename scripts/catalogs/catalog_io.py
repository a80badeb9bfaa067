"""What the RDS and managed-service producers share: input digests, reproducible gzip output
and the snapshot time stamp."""
import datetime
import gzip
import hashlib
import json


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_gz(path, doc):
    data = json.dumps(doc, separators=(",", ":")).encode()
    # mtime 0 keeps the bytes the same from run to run.
    with open(path, "wb") as raw:
        with gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9, mtime=0) as f:
            f.write(data)


def now_rfc3339_ms():
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + f"{now.microsecond // 1000:03d}Z"
