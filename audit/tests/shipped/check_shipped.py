#!/usr/bin/env python3
"""The library as a user installs it.

check_shipped.py library LIB EXPORT...
    LIB holds no test-seam text and its dynamic symbol table defines exactly the EXPORTs.
check_shipped.py install SHIPPED_BUILD TEST_BUILD
    cmake --install of the default build lays out the library, the control file and the
    script under a fresh prefix; a build with the test seams refuses to install.
"""
import pathlib
import subprocess
import sys
import tempfile

SEAM_TEXTS = ("NORV_AUDIT_TEST", "norv_audit_test_")


def check_library(library, exports):
    problems = []
    text = subprocess.run(["strings", "-a", library], check=True, capture_output=True, text=True).stdout
    for seam in SEAM_TEXTS:
        found = sorted({line for line in text.splitlines() if seam in line})
        if found:
            problems.append(f"test-seam text {seam!r} in {library}: {found[:5]}")
    table = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                           text=True).stdout
    defined = {line.split()[-1] for line in table.splitlines() if line.strip()}
    if defined != set(exports):
        problems.append(f"exports of {library}: extra {sorted(defined - set(exports))[:20]}"
                        f" ({len(defined - set(exports))} in all), missing {sorted(set(exports) - defined)}")
    return problems


def install(build, prefix):
    return subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)


def check_install(shipped_build, test_build):
    problems = []
    with tempfile.TemporaryDirectory(prefix="norv-install-") as prefix:
        done = install(shipped_build, prefix)
        if done.returncode != 0:
            return [f"cmake --install failed: {done.stdout}{done.stderr}"]
        root = pathlib.Path(prefix)
        laid_out = sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())
        expected = ["lib/postgresql/libnorv_audit.so", "share/postgresql/extension/norv_audit--1.0.sql",
                    "share/postgresql/extension/norv_audit.control"]
        if laid_out != expected:
            problems.append(f"installed files {laid_out}, expected {expected}")
        else:
            control = (root / expected[2]).read_text()
            if "module_pathname = '$libdir/libnorv_audit'" not in control:
                problems.append(f"control file without the module's path:\n{control}")
            if "'MODULE_PATHNAME'" not in (root / expected[1]).read_text():
                problems.append("the script does not leave MODULE_PATHNAME to CREATE EXTENSION")
    with tempfile.TemporaryDirectory(prefix="norv-install-") as prefix:
        refused = install(test_build, prefix)
        if refused.returncode == 0 or "test seams" not in refused.stderr or any(pathlib.Path(prefix).iterdir()):
            problems.append(f"the test build installed: {refused.returncode} {refused.stderr}")
    return problems


def main(argv):
    if argv[1] == "library":
        problems = check_library(argv[2], argv[3:])
    else:
        problems = check_install(argv[2], argv[3])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
