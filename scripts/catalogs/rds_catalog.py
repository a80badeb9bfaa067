#!/usr/bin/env python3
"""Writes the embedded RDS instance-class catalogue from the curated engine table beside this
script (rds_engines.json) and the EC2 snapshot's per-region offerings, and the small fixture
snapshot the tests decode.

Usage: python3 scripts/catalogs/rds_catalog.py   (from the repository root, after
ec2_catalog.py; CI never runs it)

moto's orderable-option records cover only one Aurora engine, so the classes of every engine
come from the curated table: per family a size list, plus the optimized-memory variants and
"db.serverless" where the table names them. A class's regions are those in which the EC2
snapshot offers its instance type; a class without an EC2 type takes the table's fallback list.
"""
import gzip
import json
import os
import sys

from catalog_io import now_rfc3339_ms, sha256, write_gz

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EC2 = os.path.join(ROOT, "src", "brookvault", "data", "ec2_catalog.json.gz")
OUT = os.path.join(ROOT, "src", "brookvault", "data", "rds_catalog.json.gz")
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "catalogs", "rds_small.json.gz")
FIXTURE_CLASSES = {
    "aurora-mysql": ["db.serverless", "db.r5.large", "db.r5.xlarge", "db.t4g.medium", "db.x2g.large"],
    "mysql": ["db.m5.large", "db.m5.xlarge", "db.m5.2xlarge", "db.m6g.large", "db.r5.large", "db.x2g.large"],
    "oracle-ee": ["db.r7i.4xlarge", "db.r7i.4xlarge.tpc2.mem3x", "db.r5.large"],
}




def classes_of(engine, table, offered):
    def regions(ec2_type):
        return offered.get(ec2_type) or table["unmatched_regions"]

    def record(name, region_list):
        return {
            "name": name,
            "regions": region_list,
            "majorVersions": engine["majorVersions"],
            "storageTypes": engine["storageTypes"],
            "licenseModels": engine["licenseModels"],
            "multiAz": engine["multiAz"],
            "readReplica": engine["readReplica"],
        }

    out = []
    for family, sizes in engine["families"].items():
        for size in table["sizes"][sizes]:
            ec2_type = f"{family}.{size}"
            out.append(record("db." + ec2_type, regions(ec2_type)))
            for variant in engine.get("variants", {}).get(family, []):
                out.append(record(f"db.{ec2_type}.{variant}", regions(ec2_type)))
    if engine.get("serverless"):
        everywhere = sorted({r for c in out for r in c["regions"]})
        out.append(record("db.serverless", everywhere))
    return out


def main():
    table_path = os.path.join(HERE, "rds_engines.json")
    table = json.load(open(table_path))
    ec2 = json.load(gzip.open(EC2, "rt", encoding="utf-8"))
    offered = {t["InstanceType"]: t["Regions"] for t in ec2["types"]}
    engines = [{"engine": e["engine"], "classes": classes_of(e, table, offered)} for e in table["engines"]]
    count = sum(len(e["classes"]) for e in engines)
    meta = {
        "generatedAt": now_rfc3339_ms(),
        "source": "curated RDS engine table (AWS documentation) + EC2 snapshot offerings",
        "regions": sorted({r for e in engines for c in e["classes"] for r in c["regions"]}),
        "classCount": count,
        "inputs": {"rds_engines.json": sha256(table_path), "ec2_catalog.json.gz": sha256(EC2)},
    }
    write_gz(OUT, {"meta": meta, "engines": engines})
    small = []
    for e in engines:
        keep = FIXTURE_CLASSES.get(e["engine"])
        if keep:
            small.append({"engine": e["engine"], "classes": [c for c in e["classes"] if c["name"] in keep]})
    fixture_meta = dict(meta, regions=sorted({r for e in small for c in e["classes"] for r in c["regions"]}),
                        classCount=sum(len(e["classes"]) for e in small))
    write_gz(FIXTURE, {"meta": fixture_meta, "engines": small})
    print(f"{count} classes over {len(engines)} engines; fixture {fixture_meta['classCount']} classes", file=sys.stderr)


if __name__ == "__main__":
    main()
