#!/usr/bin/env python3
"""BLAKE3 through every kernel, fed whole and in odd pieces, against b3sum.

The sizes sit on and beside the block, chunk and subtree boundaries and the
batches the wide kernels take; the pieces cross all of them. Skips, saying
so, where b3sum is missing.
  blake3_oracle.py --tool BLAKE3_PIECES [--emulator RUNNER]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

KIB, MIB = 1024, 1024 * 1024
SIZES = [0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 31 * KIB, 64 * KIB, MIB + 1]
SPLITS = ["1,63,64,65", "1023,1025,7", "4099", "65536,1", "262145,1024"]
# Large enough to need many batches and a deep stack; whole and one split only.
LARGE = (100 * MIB + 7, ["1048573,65536"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--emulator")
    args = ap.parse_args()
    if not shutil.which("b3sum"):
        print("SKIP: b3sum not installed (Debian b3sum)")
        return 77
    rng = random.Random(3)
    failures = []
    checked = 0
    with tempfile.TemporaryDirectory(prefix="ts-b3-") as tmp:
        cases = [(n, SPLITS) for n in SIZES] + [LARGE]
        for size, splits in cases:
            name = f"f{size}"
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(rng.randbytes(size))
            want = subprocess.run(["b3sum", "--no-names", name], cwd=tmp, capture_output=True, text=True,
                                  check=True).stdout.strip()
            cmd = ([args.emulator] if args.emulator else []) + [os.path.abspath(args.tool), name] + splits
            p = subprocess.run(cmd, cwd=tmp, capture_output=True, text=True)
            if p.returncode != 0:
                failures.append(f"size {size}: tool exited {p.returncode}: {p.stderr.strip()}")
                continue
            lines = [l for l in p.stdout.replace("\r", "").splitlines() if not l.endswith(" unsupported")]
            if len(lines) < 1 + len(splits):
                failures.append(f"size {size}: only {len(lines)} lines: {p.stdout!r}")
            for line in lines:
                kernel, split, got = line.split(" ")
                checked += 1
                if got != want:
                    failures.append(f"size {size}, kernel {kernel}, pieces {split}: {got} != b3sum {want}")
            os.remove(os.path.join(tmp, name))
    for f in failures:
        print("FAIL:", f)
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
