#!/usr/bin/env python3
"""Writes the embedded managed-service node-type catalogue (ElastiCache, OpenSearch, Redshift,
MSK) and the small fixture snapshot the tests decode.

Usage: python3 scripts/catalogs/managed_catalog.py   (from the repository root, after
ec2_catalog.py; CI never runs it)

Inputs: the OpenSearch instance-type names of botocore's pinned `opensearch` model, the curated
table beside this script (managed_types.json) and the EC2 snapshot, which gives vCPUs, memory,
network, instance storage and regions of every node type that runs on a named EC2 type.
"""
import gzip
import json
import os
import shutil
import sys

from catalog_io import now_rfc3339_ms, sha256, write_gz

import botocore

BOTOCORE_VERSION = "1.43.11"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EC2 = os.path.join(ROOT, "src", "brookvault", "data", "ec2_catalog.json.gz")
MODEL = os.path.join(os.path.dirname(botocore.__file__), "data", "opensearch", "2021-01-01", "service-2.json.gz")
OUT = os.path.join(ROOT, "src", "brookvault", "data", "managed_catalog.json.gz")
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "catalogs", "managed_small.json.gz")
FIXTURE_TYPES = {
    "elasticache": ["cache.t3.micro", "cache.r6g.large", "cache.r6gd.xlarge", "cache.m7g.large"],
    "opensearch": ["m5.large.search", "r6g.large.search", "ultrawarm1.medium.search", "or1.medium.search", "i3.large.search"],
    "redshift": None,  # every type
    "msk": None,
}




def node(name, category, current=None, vcpus=None, memory=None, network=None, storage=None, regions=(), extra=None):
    out = {"name": name, "category": category}
    if current is not None:
        out["currentGeneration"] = current
    for key, value in (("vcpus", vcpus), ("memoryGib", memory), ("network", network), ("storage", storage)):
        if value is not None:
            out[key] = value
    out["regions"] = list(regions)
    if extra:
        out["extra"] = dict(sorted(extra.items()))
    return out


def category_for(table, family):
    # The longest matching key: "c7gn" before "c", "or1" before "r".
    keys = sorted((k for k in table if family.startswith(k)), key=len, reverse=True)
    return table[keys[0]] if keys else "Other"


def main():
    if botocore.__version__ != BOTOCORE_VERSION:
        sys.exit(f"botocore {BOTOCORE_VERSION} is pinned; found {botocore.__version__}")
    table_path = os.path.join(HERE, "managed_types.json")
    table = json.load(open(table_path))
    ec2 = {t["InstanceType"]: t for t in json.load(gzip.open(EC2, "rt", encoding="utf-8"))["types"]}
    fallback = table["fallback_regions"]

    def twin(ec2_type):
        return ec2.get(ec2_type)

    def vcpus(t):
        return t["VCpuInfo"]["DefaultVCpus"] if t else None

    def memory(t):
        return round(t["MemoryInfo"]["SizeInMiB"] / 1024, 2) if t else None

    def regions(t):
        return (t or {}).get("Regions") or fallback

    ec = table["elasticache"]
    elasticache = []
    named = dict(ec["memoryGib"], **ec["other"], **{k: float(v[0]) for k, v in ec["dataTiering"].items()})
    for name, mem in named.items():
        family, size = name.split(".")[1:3]
        t = twin(f"{family}.{size}")
        storage = ec["dataTiering"].get(name, [None, None])[1]
        elasticache.append(node(name, category_for(ec["categories"], family) if name not in ec["other"] else "Other",
                                bool(t and t.get("CurrentGeneration")), vcpus(t), mem,
                                (t or {}).get("NetworkInfo", {}).get("NetworkPerformance", "Unknown"), storage,
                                regions(t), {"engines": ec["engines"]}))

    os_table = table["opensearch"]
    model = json.load(gzip.open(MODEL, "rt", encoding="utf-8"))["shapes"]
    names = list(model["OpenSearchPartitionInstanceType"]["enum"])
    names += [n for n in model["OpenSearchWarmPartitionInstanceType"]["enum"] if n not in names]
    opensearch = []
    for name in names:
        family, size = name.split(".")[:2]
        category = category_for(os_table["categories"], family)
        if name in os_table["ultrawarm"]:
            u = os_table["ultrawarm"][name]
            opensearch.append(node(name, category, True, u["vcpus"], u["memoryGib"], None, u["storage"], fallback))
            continue
        t = twin(f"{os_table['ec2_twin'].get(family, family)}.{size}")
        disks = (t or {}).get("InstanceStorageInfo", {}).get("TotalSizeInGB")
        storage = f"{disks} GB instance storage" if disks else "EBS Only"
        opensearch.append(node(name, category, bool(t and t.get("CurrentGeneration")), vcpus(t), memory(t),
                               None, storage, regions(t)))

    redshift = [node(r["name"], r["category"], r["currentGeneration"], r["vcpus"], r["memoryGib"], None,
                     r["storage"], fallback, {"io": r["io"]} if r["io"] else None) for r in table["redshift"]]

    msk = []
    for prefix, category in (("kafka", "Standard brokers"), ("express", "Express brokers")):
        for ec2_type in table["msk"][prefix]:
            t = twin(ec2_type)
            msk.append(node(f"{prefix}.{ec2_type}", category, None, vcpus(t), memory(t), None, None, regions(t)))

    services = [
        {"service": "elasticache", "types": elasticache},
        {"service": "opensearch", "sourceVersion": model_version(), "types": opensearch},
        {"service": "redshift", "types": redshift},
        {"service": "msk", "types": msk},
    ]

    def meta_of(svcs):
        return {
            "generatedAt": now_rfc3339_ms(),
            "source": "curated node-type table (AWS documentation) + botocore opensearch model + EC2 snapshot",
            "regions": sorted({r for s in svcs for t in s["types"] for r in t["regions"]}),
            "typeCount": sum(len(s["types"]) for s in svcs),
            "inputs": {"managed_types.json": sha256(table_path), "ec2_catalog.json.gz": sha256(EC2),
                       "opensearch/2021-01-01/service-2.json.gz": sha256(MODEL)},
        }

    write_gz(OUT, {"meta": meta_of(services), "services": services})
    licence = os.path.join(os.path.dirname(botocore.__file__) + "-" + BOTOCORE_VERSION + ".dist-info", "LICENSE.txt")
    if os.path.exists(licence):
        shutil.copyfile(licence, os.path.join(os.path.dirname(OUT), "LICENSE-botocore"))
    small = []
    for s in services:
        keep = FIXTURE_TYPES[s["service"]]
        small.append(dict(s, types=[t for t in s["types"] if keep is None or t["name"] in keep]))
    write_gz(FIXTURE, {"meta": meta_of(small), "services": small})
    print(f"{meta_of(services)['typeCount']} node types; fixture {meta_of(small)['typeCount']}", file=sys.stderr)


def model_version():
    return f"botocore {BOTOCORE_VERSION} opensearch 2021-01-01"


if __name__ == "__main__":
    main()
