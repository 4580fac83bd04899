#!/usr/bin/env python3
"""Checks what users install: `cmake --install`, the Debian package, the Windows zip.

  package_test.py install BUILD VERSION   install rules, manual pages, completion
  package_test.py deb BUILD VERSION       cpack -G DEB, unpacked into a scratch root
  package_test.py zip BUILD VERSION EMULATOR EXE...   cpack -G ZIP, run under Wine
Each mode works in a fresh temporary folder and removes it.
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, msg):
    if not ok:
        failures.append(msg)
        print("FAIL " + msg)


def run(args, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    return subprocess.run(args, **kw)


def clean_env():
    # Nothing of the build may leak in: no KVARN_BIN, a PATH of system folders only.
    env = {k: v for k, v in os.environ.items() if k not in ("KVARN_BIN", "DISPLAY")}
    env["PATH"] = "/usr/bin:/bin"
    return env


# ---------------------------------------------------------------- programs

def check_programs(bindir, version, work):
    """The installed treeseal and kvarn run and find each other."""
    ts, kv = os.path.join(bindir, "treeseal"), os.path.join(bindir, "kvarn")
    env = clean_env()
    r = run([ts, "--version"], env=env)
    check(r.returncode == 0 and r.stdout == "treeseal %s\n" % version, "--version: %r" % (r.stdout,))
    r = run([ts, "--selftest"], env=env, cwd=work)
    check(r.returncode == 0 and r.stdout.startswith("selftest OK: "), "--selftest: %r %r" % (r.stdout, r.stderr))
    # kvarn alone is wrong usage; --help and --version answer on standard output.
    for args, rc, out_ok, err_ok in [
            ([], 2, lambda o: o == "", lambda e: e.startswith("usage: kvarn")),
            (["--help"], 0, lambda o: o.startswith("usage: kvarn") and "--version" in o, lambda e: e == ""),
            (["--version"], 0, lambda o: o == "kvarn %s\n" % version, lambda e: e == "")]:
        r = run([kv] + args, env=env)
        check(r.returncode == rc and out_ok(r.stdout) and err_ok(r.stderr),
              "kvarn %s: %r %r %r" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    src = os.path.join(work, "src")
    os.makedirs(os.path.join(src, "d"))
    with open(os.path.join(src, "d", "f.txt"), "w") as f:
        f.write("installed\n")
    # The working folder holds no kvarn, PATH has none: only the one beside treeseal can answer.
    r = run([ts, "--kvarn", "create", "src", "a.kvarn"], env=env, cwd=work)
    check(r.returncode == 0 and r.stdout.startswith("created a.kvarn"), "--kvarn create: %r %r" % (r.stdout, r.stderr))
    r = run([ts, "--kvarn", "test", "a.kvarn"], env=env, cwd=work)
    check(r.returncode == 0 and "test OK: a.kvarn" in r.stdout, "--kvarn test: %r %r" % (r.stdout, r.stderr))


# ---------------------------------------------------------------- manual pages

def option_words(text):
    """Every option a help or usage text names: --long, -x, and -0..-9 as one."""
    words = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-[a-z])(?![\w])", text))
    if "-0..-9" in text:
        words.add("-0")
        words.add("-9")
    return words


def render(page):
    """The page as plain text, and groff's warnings."""
    with gzip.open(page, "rt") as f:
        src = f.read()
    r = run(["groff", "-ww", "-z", "-man"], input=src)
    warnings = r.stderr
    r = run(["groff", "-man", "-Tascii", "-P-cbou"], input=src)
    return r.stdout, warnings


def check_man_pages(mandir, bindir):
    ts, kv = os.path.join(bindir, "treeseal"), os.path.join(bindir, "kvarn")
    env = clean_env()
    helps = {
        "treeseal.1.gz": [run([ts, "--help"], env=env).stdout,
                          run([ts, "--logic", "run", "--help"], env=env).stdout,
                          run([ts, "--kvarn"], env=env).stderr],
        "kvarn.1.gz": [run([kv], env=env).stderr],
    }
    for page, texts in helps.items():
        path = os.path.join(mandir, page)
        if not os.path.isfile(path):
            check(False, "missing manual page " + path)
            continue
        text, warnings = render(path)
        check(warnings == "", "%s: groff warnings %r" % (page, warnings))
        name = run(["lexgrog", path])
        check(name.returncode == 0 and " - " in name.stdout, "%s: lexgrog %r" % (page, name.stdout))
        words = set()
        for t in texts:
            check(t.strip() != "", "%s: a help text came out empty" % page)
            words |= option_words(t)
        if page == "treeseal.1.gz":
            # The wrapper's sub-commands and the console commands are words, not options.
            for line in texts[2].splitlines():
                m = re.search(r"--kvarn (\w+)", line)
                if m:
                    words.add(m.group(1))
            words |= {"create", "verify", "update"}
        for w in sorted(words):
            check(re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(w), text) is not None,
                  "%s does not mention %s" % (page, w))


# ---------------------------------------------------------------- completion

COMPLETION_CASES = [
    # words on the line (the last is being completed), expected replies (subset), replies that must not come
    (["treeseal", ""], {"create", "verify", "--selftest", "--logic", "--kvarn", "--theme", "--help"}, set()),
    (["treeseal", "--th"], {"--theme"}, {"create"}),
    (["treeseal", "--theme", ""], {"nord", "dracula", "github-light", "solarized-dark"}, {"create"}),
    (["treeseal", "--theme", "=", "gi"], {"github-dark", "github-light"}, {"nord"}),
    (["treeseal", "--kvarn", ""], {"create", "list", "extract", "test", "repair", "ratio", "convert"}, set()),
    (["treeseal", "--logic", ""], {"mock", "selftest", "run"}, set()),
    (["treeseal", "create", ""], {"adir"}, {"afile"}),
    (["treeseal", "verify", "a"], {"adir"}, {"afile"}),
    (["treeseal", "create", "adir", ""], {"-o"}, set()),
    (["treeseal", "verify", "adir", ""], {"-m"}, set()),
    (["treeseal", "create", "adir", "-o", "a"], {"afile", "adir"}, set()),
    (["treeseal", "verify", "adir", "-m", "af"], {"afile"}, set()),
    (["treeseal", "--render-mode", ""], {"immediate", "dirty", "retained"}, set()),
    (["treeseal", "up"], {"update"}, {"verify"}),
    (["treeseal", "update", ""], {"adir"}, {"afile"}),
    (["treeseal", "update", "adir", ""], {"-m", "--exclude", "--exclude-from", "-x", "-P"}, {"-o", "--stamps", "--only"}),
    (["treeseal", "create", "adir", "--"], {"--stamps", "--exclude", "--one-file-system", "--no-follow"},
     {"--only", "--ignore-missing"}),
    (["treeseal", "verify", "adir", "--"], {"--only", "--ignore-missing", "--exclude-from"}, {"--stamps"}),
    (["treeseal", "verify", "adir", "--exclude-from", "af"], {"afile"}, set()),
    (["treeseal", "verify", "adir", "--only", "a"], {"afile", "adir"}, set()),
    (["kvarn", ""], {"-c", "-l", "-t", "-r", "-d", "--help", "--version"}, set()),
    (["kvarn", "-r", "a"], {"a.kvarn", "adir"}, {"afile"}),
    (["kvarn", "-c", "-"], {"-9", "-e", "-y", "-j"}, {"-s"}),
    (["kvarn", "-c", "-e", ""], {"0", "7"}, {"8", "afile"}),
    (["kvarn", "-c", "a"], {"afile", "adir"}, set()),
    (["kvarn", "-d", "-"], {"-y", "-s", "-j"}, {"-e"}),
    (["kvarn", "-d", "-j", ""], {"1", "8"}, {"afile"}),
    (["kvarn", "-t", "-"], {"-j"}, {"-y", "-s"}),
    (["kvarn", "-t", "-j", "4", "a"], {"a.kvarn", "adir"}, {"afile"}),
    (["kvarn", "-t", "-j", "4", "a.kvarn", ""], set(), {"afile", "adir", "a.kvarn"}),
    (["kvarn", "-d", "a"], {"a.kvarn", "adir"}, {"afile"}),
    (["kvarn", "-d", "a.kvarn", "a"], {"adir"}, {"afile", "a.kvarn"}),
    (["kvarn", "-l", "a"], {"a.kvarn", "adir"}, {"afile"}),
    (["kvarn", "-t", "a.kvarn", ""], set(), {"afile", "adir", "a.kvarn"}),
]


def check_completion(completions, bindir, work):
    os.makedirs(os.path.join(work, "adir"))
    open(os.path.join(work, "afile"), "w").close()
    open(os.path.join(work, "a.kvarn"), "w").close()
    env = clean_env()
    env["PATH"] = bindir + ":" + env["PATH"]  # the themes come from the installed program
    for words, want, unwanted in COMPLETION_CASES:
        quoted = " ".join("'%s'" % w for w in words)
        prog = ('source "%s"; COMP_WORDS=(%s); COMP_CWORD=%d; COMPREPLY=(); _%s; '
                'printf "%%s\\n" "${COMPREPLY[@]}"' % (os.path.join(completions, words[0]), quoted, len(words) - 1,
                                                       words[0]))
        r = run(["bash", "--norc", "-c", prog], env=env, cwd=work)
        got = set(r.stdout.split())
        check(r.returncode == 0 and want <= got and not (unwanted & got),
              "completion of %r: got %s" % (words, sorted(got)))


# ---------------------------------------------------------------- modes

def mode_install(build, version, work):
    prefix = os.path.join(work, "prefix")
    r = run(["cmake", "--install", build, "--prefix", prefix])
    check(r.returncode == 0, "cmake --install: %s" % r.stderr)
    for rel in ["bin/treeseal", "bin/kvarn", "share/man/man1/treeseal.1.gz", "share/man/man1/kvarn.1.gz",
                "share/bash-completion/completions/treeseal", "share/bash-completion/completions/kvarn",
                "share/doc/treeseal/README.md", "share/doc/treeseal/copyright"]:
        check(os.path.isfile(os.path.join(prefix, rel)), "not installed: " + rel)
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    check_programs(os.path.join(prefix, "bin"), version, run_dir)
    check_man_pages(os.path.join(prefix, "share/man/man1"), os.path.join(prefix, "bin"))
    comp_dir = os.path.join(work, "comp")
    os.makedirs(comp_dir)
    completions = os.path.join(prefix, "share/bash-completion/completions")
    check_completion(completions, os.path.join(prefix, "bin"), comp_dir)


def mode_deb(build, version, work):
    out = os.path.join(work, "out")
    r = run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    check(r.returncode == 0, "cpack -G DEB: %s %s" % (r.stdout, r.stderr))
    debs = [f for f in os.listdir(out) if f.endswith(".deb")] if os.path.isdir(out) else []
    check(debs == ["treeseal_%s_amd64.deb" % version], "package files: %r" % debs)
    if not debs:
        return
    deb = os.path.join(out, debs[0])
    fields = {}
    for name in ["Package", "Version", "Depends", "Recommends", "Description", "Section"]:
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    check(fields["Package"] == "treeseal", "Package: %r" % fields["Package"])
    check(fields["Version"] == version, "Version: %r" % fields["Version"])
    depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",")}
    for lib in ["libx11-6", "liblz1", "libstdc++6", "libc6"]:
        check(lib in depends, "Depends lacks %s: %r" % (lib, fields["Depends"]))
    check(fields["Description"].count("\n") >= 2, "Description has no extended text")
    # What the archive wrapper's convert runs, beside tar and gzip that every Debian system has.
    recommends = {d.strip() for d in fields["Recommends"].split(",")}
    check(recommends == {"zip", "unzip"}, "Recommends: %r" % fields["Recommends"])
    root = os.path.join(work, "root")
    r = run(["dpkg", "-x", deb, root])
    check(r.returncode == 0, "dpkg -x: %s" % r.stderr)
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    check_programs(os.path.join(root, "usr/bin"), version, run_dir)
    check(os.path.isfile(os.path.join(root, "usr/share/man/man1/treeseal.1.gz")), "no manual page in the package")
    copyright_file = os.path.join(root, "usr/share/doc/treeseal/copyright")
    text = open(copyright_file, encoding="utf-8").read() if os.path.isfile(copyright_file) else ""
    check(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
          and "Copyright: 2026 the treeseal developers" in text and "No licence is granted yet" in text,
          "copyright file: %r" % text[:200])
    if shutil.which("lintian"):
        # Errors, warnings, and the hardening and strip notes Debian's own packages are free of.
        r = run(["lintian", "-I", "--tag-display-limit", "0", deb])
        tags = [l for l in r.stdout.splitlines() if l[:3] in ("E: ", "W: ", "I: ")]
        check(tags == [], "lintian: %r" % tags)


SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll",
               "ws2_32.dll", "ntdll.dll", "ucrtbase.dll", "imm32.dll", "ole32.dll", "comdlg32.dll"}


def mode_zip(build, version, work, emulator, exes):
    out = os.path.join(work, "out")
    r = run(["cpack", "-G", "ZIP", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    check(r.returncode == 0, "cpack -G ZIP: %s %s" % (r.stdout, r.stderr))
    name = "treeseal-%s-win64" % version
    archive = os.path.join(out, name + ".zip")
    check(os.path.isfile(archive), "no %s.zip" % name)
    if not os.path.isfile(archive):
        return
    listing = run(["unzip", "-Z1", archive]).stdout.split()
    want = sorted("%s/%s" % (name, f) for f in exes + ["README.txt"])
    check(sorted(f for f in listing if not f.endswith("/")) == want, "zip holds %r, want %r" % (listing, want))
    unpacked = os.path.join(work, "unpacked")
    r = run(["unzip", "-q", archive, "-d", unpacked])
    check(r.returncode == 0, "unzip: %s" % r.stderr)
    top = os.path.join(unpacked, name)
    with open(os.path.join(top, "README.txt"), "rb") as f:
        readme = f.read()
    check(readme.count(b"\n") > 10 and readme.count(b"\n") == readme.count(b"\r\n"), "README.txt is not CR LF text")
    # The zip's own README: Windows programs and commands, not the Linux build's.
    check(b"treeseal-window.exe" in readme and b"treeseal.exe verify" in readme and b"apt-get" not in readme
          and b"./run.sh create" not in readme and (b"@PROJECT_VERSION@" not in readme), "README.txt is not the zip's")
    for exe in exes:
        r = run(["x86_64-w64-mingw32-objdump", "-p", os.path.join(top, exe)])
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", r.stdout)}
        check(dlls and dlls <= SYSTEM_DLLS, "%s needs %s" % (exe, sorted(dlls - SYSTEM_DLLS)))
    ts = os.path.join(top, "treeseal.exe")
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    r = run([emulator, ts, "--version"], cwd=run_dir)
    check(r.returncode == 0 and r.stdout.replace("\r\n", "\n") == "treeseal %s\n" % version,
          "treeseal.exe --version: %r %r" % (r.stdout, r.stderr))
    r = run([emulator, ts, "--selftest"], cwd=run_dir)
    check(r.returncode == 0 and r.stdout.startswith("selftest OK: "), "treeseal.exe --selftest: %r %r" % (r.stdout, r.stderr))


def main():
    mode, build, version = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="treeseal-package-")
    try:
        if mode == "install":
            mode_install(build, version, work)
        elif mode == "deb":
            mode_deb(build, version, work)
        elif mode == "zip":
            mode_zip(build, version, work, sys.argv[4], sys.argv[5:])
        else:
            sys.exit("unknown mode " + mode)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%s: %d failed" % (mode, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
