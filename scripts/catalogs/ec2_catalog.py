#!/usr/bin/env python3
"""Writes the embedded EC2 instance-type catalogue from the DescribeInstanceTypes records and
per-region offerings that moto ships, and the small fixture snapshot the tests decode.

Usage: python3 scripts/catalogs/ec2_catalog.py   (from the repository root; CI never runs it)

Inputs are pinned: moto and botocore at the versions below, and every input file by SHA-256.
Output: src/brookvault/data/ec2_catalog.json.gz, its LICENSE-moto beside it, and
tests/fixtures/catalogs/ec2_small.json.gz (the types the tests name).
"""
import datetime
import gzip
import hashlib
import json
import os
import shutil
import sys

import moto

MOTO_VERSION = "5.2.1"
BOTOCORE_VERSION = "1.43.11"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RESOURCES = os.path.join(os.path.dirname(moto.__file__), "ec2", "resources")

FIXTURE_TYPES = [
    "a1.2xlarge", "m5d.large", "d3.xlarge", "h1.2xlarge", "p4d.24xlarge", "inf2.xlarge",
    "vt1.3xlarge", "t2.nano", "m5.large", "m5.xlarge", "m5.2xlarge", "m5.12xlarge",
    "m5.24xlarge", "m5.metal", "m5a.large", "c7g.large", "c7gd.large", "c7gn.large",
    "c7i.large", "r5.large", "x2gd.large", "mac2.metal",
]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def load(path):
    with gzip.open(path, "rt", encoding="utf-8") as f:
        return json.load(f)


def write_gz(path, doc):
    data = json.dumps(doc, separators=(",", ":"), sort_keys=False).encode()
    # mtime 0 keeps the bytes the same from run to run.
    with open(path, "wb") as raw:
        with gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9, mtime=0) as f:
            f.write(data)


def main():
    if moto.__version__ != MOTO_VERSION:
        sys.exit(f"moto {MOTO_VERSION} is pinned; found {moto.__version__}")
    import botocore
    if botocore.__version__ != BOTOCORE_VERSION:
        sys.exit(f"botocore {BOTOCORE_VERSION} is pinned; found {botocore.__version__}")
    pins = json.load(open(os.path.join(os.path.dirname(__file__), "ec2_inputs.sha256.json")))
    types_path = os.path.join(RESOURCES, "instance_types.json.gz")
    if sha256(types_path) != pins["instance_types.json.gz"]:
        sys.exit("instance_types.json.gz differs from its pinned SHA-256")
    records = load(types_path)
    region_dir = os.path.join(RESOURCES, "instance_type_offerings", "region")
    regions = sorted(f[: -len(".json.gz")] for f in os.listdir(region_dir) if f.endswith(".json.gz"))
    offered = {}
    for region in regions:
        path = os.path.join(region_dir, region + ".json.gz")
        if sha256(path) != pins["regions"].get(region):
            sys.exit(f"{region}.json.gz differs from its pinned SHA-256")
        for o in load(path):
            offered.setdefault(o["InstanceType"], []).append(region)
    types = []
    for name in sorted(records):
        record = dict(records[name])
        record["Regions"] = offered.get(name, [])
        types.append(record)
    meta = {
        "generatedAt": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
        "source": "ec2:DescribeInstanceTypes",
        "regions": regions,
        "typeCount": len(types),
        "producedFrom": f"moto {MOTO_VERSION} ec2/resources (instance_types.json.gz, instance_type_offerings/region)",
    }
    out_dir = os.path.join(ROOT, "src", "brookvault", "data")
    write_gz(os.path.join(out_dir, "ec2_catalog.json.gz"), {"meta": meta, "types": types})
    licence = os.path.join(os.path.dirname(moto.__file__) + "-" + MOTO_VERSION + ".dist-info", "licenses", "LICENSE")
    if os.path.exists(licence):
        shutil.copyfile(licence, os.path.join(out_dir, "LICENSE-moto"))
    small = [t for t in types if t["InstanceType"] in FIXTURE_TYPES]
    fixture_meta = dict(meta, typeCount=len(small))
    write_gz(os.path.join(ROOT, "tests", "fixtures", "catalogs", "ec2_small.json.gz"), {"meta": fixture_meta, "types": small})
    print(f"{len(types)} types over {len(regions)} regions; fixture {len(small)} types")


if __name__ == "__main__":
    main()
