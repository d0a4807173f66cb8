#!/usr/bin/env python3
"""Runs the archiver benchmark: every tool against every archive, interleaved round by round,
each into a fresh directory, measured with GNU time (wall, user + sys, peak RSS). Prints the
medians and the ratios against `curl | tar`.

Usage: driver.py BENCH_BIN CA URL_BASE CORPUS_DIR ROUNDS ARCHIVE...
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

bench_bin, ca, base, corpus, rounds = sys.argv[1:6]
archives = sys.argv[6:]
rounds = int(rounds)


PTY_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/lib/pty_run.py")


def tools(name):
    url = f"{base}/{name}"
    z = "z" if name.endswith(".gz") else ""
    local = f"{corpus}/{name}"
    # The status line's cost where it matters most, per entry: on a terminal, against the same
    # run with standard error elsewhere (both under the same pseudo-terminal wrapper).
    status = [
        ("kitbag, status line on",
         f"python3 {PTY_RUN} --cols 120 -- env TERM=xterm {bench_bin} --status {url} DEST {ca}"
         " | awk '/^status: /{s=1} /^exit: 0$/{e=1} END{exit !(s&&e)}'"),
        ("kitbag, status line off",
         f"python3 {PTY_RUN} --cols 120 --stderr /dev/null -- env TERM=xterm {bench_bin}"
         f" --status {url} DEST {ca}"
         " | awk '/^status: /{s=1} /^exit: 0$/{e=1} END{exit s||!e}'"),
    ] if name == "many-small.tar" else []
    return status + [
        ("kitbag", f"{bench_bin} {url} DEST {ca}"),
        ("curl | tar", f"curl -s --cacert {ca} {url} | tar -x{z} -C DEST"),
        ("wget | tar", f"wget -q --ca-certificate={ca} -O- {url} | tar -x{z} -C DEST"),
        ("curl | bsdtar", f"curl -s --cacert {ca} {url} | bsdtar -x -C DEST"),
        ("limit: curl -o /dev/null", f"curl -s --cacert {ca} {url} -o /dev/null"),
        ("limit: local tar -xf",
         f"tar --no-same-owner --no-same-permissions -m -x{z}f {local} -C DEST"),
    ]


def measure(cmd, scratch):
    dest = tempfile.mkdtemp(dir=scratch)
    out = os.path.join(scratch, "time.out")
    cmd = cmd.replace("DEST", dest)
    r = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", out, "bash", "-c",
                        "set -o pipefail; " + cmd])
    with open(out) as f:
        wall, user, sys_, rss = f.read().split()[-4:]
    shutil.rmtree(dest)
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {cmd}")
    return float(wall), float(user) + float(sys_), int(rss) / 1024.0


scratch = tempfile.mkdtemp(prefix="kitbag-bench-out.", dir=os.environ.get("BENCH_SCRATCH"))
try:
    results = {}
    for name in archives:
        for r in range(rounds):
            runs = tools(name)
            # The status-line pair trades places every round: each run leaves write-back work
            # to the next, and the pair is compared with itself.
            if r % 2 and runs[0][0].startswith("kitbag, status line"):
                runs[0], runs[1] = runs[1], runs[0]
            for label, cmd in runs:
                results.setdefault((name, label), []).append(measure(cmd, scratch))
        print(f"\n{name} (medians of {rounds} runs)")
        print(f"  {'tool':26} {'wall s':>8} {'cpu s':>8} {'rss MiB':>8} {'wall/ct':>8} {'cpu/ct':>8}")
        ref = results[(name, "curl | tar")]
        ref_wall = statistics.median(r[0] for r in ref)
        ref_cpu = statistics.median(r[1] for r in ref)
        for label, _ in tools(name):
            rs = results[(name, label)]
            wall = statistics.median(r[0] for r in rs)
            cpu = statistics.median(r[1] for r in rs)
            rss = statistics.median(r[2] for r in rs)
            print(f"  {label:26} {wall:8.2f} {cpu:8.2f} {rss:8.1f} {wall / ref_wall:8.2f} "
                  f"{cpu / ref_cpu:8.2f}", flush=True)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
