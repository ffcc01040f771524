"""Prints "tests failures errors skipped" of a GoogleTest XML report."""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
tests = failures = errors = skipped = 0
for case in root.iter("testcase"):
    tests += 1
    if case.find("failure") is not None:
        failures += 1
    elif case.find("error") is not None:
        errors += 1
    elif case.get("result") == "skipped" or case.find("skipped") is not None or case.get("status") == "notrun":
        skipped += 1
print(tests, failures, errors, skipped)
