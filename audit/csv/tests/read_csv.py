#!/usr/bin/env python3
"""Prints the records of a CSV file as a JSON list of lists, read by Python's csv module."""
import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f, strict=True))
json.dump(rows, sys.stdout)
