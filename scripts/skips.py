#!/usr/bin/env python3
"""Skipped tests by name, from the test runs' reports.

  skips.py gtest DIR...   one line per skipped case of the googletest XML reports in each
                          DIR: "<program> <Suite.case>"
  skips.py vitest FILE... one line per skipped test of Vitest's JSON reports: "web <file> > <name>"
"""
import json
import os
import sys
import xml.etree.ElementTree as ET


def gtest(dirs):
    seen = set()
    for d in dirs:
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            if not name.endswith(".xml"):
                continue
            try:
                root = ET.parse(os.path.join(d, name)).getroot()
            except ET.ParseError:
                continue
            # foo_test.xml, or foo_test_1.xml when a program ran twice
            program = name[: -len(".xml")]
            for case in root.iter("testcase"):
                if case.get("result") == "skipped" or case.find("skipped") is not None:
                    line = f"{program} {case.get('classname')}.{case.get('name')}"
                    if line not in seen:
                        seen.add(line)
                        print(line)


def vitest(files):
    for f in files:
        if not os.path.exists(f):
            continue
        with open(f, encoding="utf-8") as fh:
            report = json.load(fh)
        for result in report.get("testResults", []):
            where = os.path.relpath(result.get("name", ""), os.getcwd())
            for a in result.get("assertionResults", []):
                if a.get("status") in ("pending", "skipped", "todo"):
                    print(f"web {where} > {a.get('fullName', a.get('title'))}")


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in ("gtest", "vitest"):
        sys.exit(__doc__)
    (gtest if sys.argv[1] == "gtest" else vitest)(sys.argv[2:])
