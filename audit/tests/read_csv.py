#!/usr/bin/env python3
"""Reads a CSV audit file with Python's csv module and prints its records as JSON.

An independent reader: the tests check what the extension wrote through it, not through
the extension's own code."""
import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    print(json.dumps([row for row in csv.reader(f)]))
