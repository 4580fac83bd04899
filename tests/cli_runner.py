#!/usr/bin/env python3
"""Runs tables of command-line cases against a built binary.

A case module defines CASES, a list of dicts:
  name    unique label
  args    argument list; "{t}" stands for the fixture folder's name
  tree    optional fixture below "t": {relative path: bytes or str}; None makes a directory,
          ("symlink", target) a link
  as_nobody  run the program as an unprivileged user (root cannot be refused a read)
  setup   optional function(root) run after the tree is made (root is the cwd)
  env     optional extra environment; a value of None removes the variable ("{root}" as in args)
  stdout, stderr, rc   expected values; stdout/stderr may be a function(text) -> bool
  check   optional function(root) -> message or None, run after the program
  stdout_path  send standard output to this file instead (stdout is then expected empty; "{root}" as in args)
  preexec optional function run in the child before the program starts (limits, signals)
  argv    optional function(binary) -> the command to run in place of binary + args
          (the emulator, if any, still comes first)
  prefix  optional command words put before the program (for example a shell that sets limits)
"{root}" in args stands for the absolute path of the case's directory.
Each case runs in a fresh temporary directory that is its working directory,
so paths are relative and mean the same natively and under Wine.
"""
import argparse
import concurrent.futures
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

# Seconds one program run may take; a sanitizer build runs several times slower.
CASE_TIMEOUT = float(os.environ.get("TS_CASE_TIMEOUT", "60"))


def own_temp_folder(windows):
    """Gives this run a temporary folder of its own (TMPDIR, for the native programs
    too), removed at the end: a look for leftovers sees this run's alone, not those
    of another checkout testing at the same time. Wine keeps the folder where its
    programs meet their wineserver in TMPDIR: the Windows build's programs keep the
    one they were given, or each would start a server of its own."""
    import atexit
    base = tempfile.mkdtemp(prefix="ts-run-")
    if not windows:
        os.environ["TMPDIR"] = base
    tempfile.tempdir = base
    atexit.register(shutil.rmtree, base, True)
    return base


def load_cases(path):
    found = importlib.util.spec_from_file_location(os.path.basename(path)[:-3], path)
    mod = importlib.util.module_from_spec(found)
    sys.path.insert(0, os.path.dirname(path))
    found.loader.exec_module(mod)
    return mod.CASES


def make_tree(root, tree):
    for rel, content in tree.items():
        p = os.path.join(root, rel)
        if content is None:
            os.makedirs(p, exist_ok=True)
            continue
        if isinstance(content, tuple):
            os.makedirs(os.path.dirname(p), exist_ok=True)
            os.symlink(content[1], p)
            continue
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)


def subst(s, t, root=""):
    return s.replace("{t}", t).replace("{root}", root) if isinstance(s, str) else s


def run_case(case, binary, emulator, windows):
    root = tempfile.mkdtemp(prefix="ts-cli-")
    try:
        t = "t"
        if "tree" in case:
            os.makedirs(os.path.join(root, t))
            make_tree(root, {os.path.join(t, k): v for k, v in case["tree"].items()})
        if case.get("setup"):
            case["setup"](root)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        for k in ("PAVO_THEME", "PAVO_RENDER_MODE", "PAVO_ROUNDED", "PAVO_NO_CACHE"):
            env.pop(k, None)
        for k, v in case.get("env", {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = subst(v, t, root)
        run = case["argv"](binary) if case.get("argv") else [binary] + [subst(a, t, root) for a in case["args"]]
        cmd = case.get("prefix", []) + ([emulator] if emulator else []) + run
        if case.get("as_nobody") and os.geteuid() == 0:
            os.chmod(root, 0o777)
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + cmd
        try:
            if case.get("stdout_path"):  # for example /dev/full
                with open(subst(case["stdout_path"], t, root), "wb") as sink:
                    p = subprocess.run(cmd, cwd=root, env=env, stdout=sink, stderr=subprocess.PIPE, timeout=CASE_TIMEOUT,
                                       preexec_fn=case.get("preexec"))
                p.stdout = b""
            else:
                p = subprocess.run(cmd, cwd=root, env=env, capture_output=True, timeout=CASE_TIMEOUT,
                               preexec_fn=case.get("preexec"))
        except subprocess.TimeoutExpired:
            return ["timed out after %g s" % CASE_TIMEOUT]
        out, err = p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
        if windows:
            out, err = out.replace("\r\n", "\n"), err.replace("\r\n", "\n")
        problems = []
        for label, got, want in (("stdout", out, case.get("stdout", "")), ("stderr", err, case.get("stderr", ""))):
            want = subst(want, t, root)
            ok = want(got) if callable(want) else got == want
            if not ok:
                problems.append(f"{label}:\n--- got ---\n{got}--- want ---\n{want if not callable(want) else '(predicate)'}")
        if p.returncode != case.get("rc", 0):
            problems.append(f"status {p.returncode}, want {case.get('rc', 0)}")
        if case.get("check"):
            msg = case["check"](root)
            if msg:
                problems.append(msg)
        return problems
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", root], capture_output=True)
        # rm, not shutil.rmtree, whose recursion ends a thousand folders down.
        subprocess.run(["rm", "-rf", "--", root], capture_output=True)


def select_cases(paths, windows):
    """The cases of these tables that apply to this build."""
    return [c for path in paths for c in load_cases(path)
            if not (windows and c.get("native_only") or not windows and c.get("windows_only"))]


def report(cases, results):
    """Prints each failed case and a count; returns the exit status."""
    failed = 0
    for case, problems in zip(cases, results):
        if problems:
            failed += 1
            print(f"FAIL {case['name']}  args={case['args']}")
            for pr in problems:
                print("  " + pr.replace("\n", "\n  "))
    print(f"{len(cases) - failed}/{len(cases)} cases passed")
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--emulator", default="")
    ap.add_argument("--windows", action="store_true")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("cases", nargs="+")
    a = ap.parse_args()
    binary = os.path.abspath(a.bin)
    own_temp_folder(a.windows)
    os.environ["TS_WINDOWS"] = "1" if a.windows else ""
    os.environ["TS_BIN"] = binary  # for setups that run the program itself (native)
    cases = select_cases(a.cases, a.windows)
    # Cases are independent; running them side by side hides Wine's start-up time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        results = list(pool.map(lambda c: run_case(c, binary, a.emulator, a.windows), cases))
    return report(cases, results)


if __name__ == "__main__":
    sys.exit(main())
