#!/usr/bin/env python3
"""Runs the wrapper's case tables through tests/cli_runner.py.

Cases marked "alone" run a copy of the binary in a fresh folder, so that no
archiver sits beside it. --kvarn names the real archiver for cases that check
archives (exported as KVARN_TEST_BIN).
"""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import cli_runner  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--kvarn", default="")
    ap.add_argument("--emulator", default="")
    ap.add_argument("--windows", action="store_true")
    ap.add_argument("cases", nargs="+")
    a = ap.parse_args()
    binary = os.path.abspath(a.bin)
    cli_runner.own_temp_folder(a.windows)
    os.environ["TS_WINDOWS"] = "1" if a.windows else ""
    os.environ["KVARN_TEST_BIN"] = os.path.abspath(a.kvarn) if a.kvarn else ""
    cases = cli_runner.select_cases(a.cases, a.windows)
    return cli_runner.report(cases, [run_one(case, binary, a) for case in cases])


def run_one(case, binary, a):
    where = None
    run_bin = binary
    if case.get("alone"):
        where = tempfile.mkdtemp(prefix="ts-alone-")
        run_bin = os.path.join(where, os.path.basename(binary))
        shutil.copy2(binary, run_bin)
        for name, text in case.get("beside", {}).items():
            with open(os.path.join(where, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(where, name), 0o755)
    try:
        return cli_runner.run_case(case, run_bin, a.emulator, a.windows)
    finally:
        if where:
            shutil.rmtree(where, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
