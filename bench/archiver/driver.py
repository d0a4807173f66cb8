#!/usr/bin/env python3
"""Runs the archiver benchmark: every tool against every corpus, interleaved round by round,
each into a fresh directory and each round starting with another tool, measured with GNU time (wall, user + sys of the whole pipeline,
peak RSS of its largest process), then once more each, untimed, under `strace -f -c` for the
system calls per archive entry of the whole pipeline. Prints the medians with the ratios against `curl | tar`, and
writes the same tables (RESULTS.md) and a bar chart of the wall times (chart.svg) to OUT_DIR.

`kitbag make binaries` always fetches the product's URL, so before each of its runs the file
served there is switched to the corpus of the row (for the encoded row: only a .gz beside the
name, which nginx's gzip_static sends with a gzip content encoding).

The TLS version of every request comes from nginx's access log (KITBAG_BENCH_ACCESS_LOG), read
after each command. With KITBAG_BENCH_BEFORE_KITBAG and KITBAG_BENCH_BEFORE_BENCH (and
KITBAG_BENCH_BEFORE_NAME) an older build is measured in the same rounds; with KITBAG_BENCH_CPUS
every pipeline runs under taskset -c on those CPUs.

Usage: driver.py KITBAG BENCH_BIN CA BASE_URL WWW CORPUS_DIR OUT_DIR ROUNDS CORPUS...
  CORPUS: many-small.tar, few-large.tar, large-256.tar, mixed.tar.gz, mixed.tar.gz+encoding
"""
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile

kitbag, bench_bin, ca, base, www, corpus, out_dir, rounds = sys.argv[1:9]
rows = sys.argv[9:]
rounds = int(rounds)
product_dir = os.path.join(www, "artifactory/filestore/orion3")
product = os.path.join(product_dir, "k8s-bin.tar")
REF = "curl | tar"
ACCESS_LOG = os.environ.get("KITBAG_BENCH_ACCESS_LOG", "")
BEFORE_KITBAG = os.environ.get("KITBAG_BENCH_BEFORE_KITBAG", "")
BEFORE_BENCH = os.environ.get("KITBAG_BENCH_BEFORE_BENCH", "")
BEFORE_NAME = os.environ.get("KITBAG_BENCH_BEFORE_NAME", "")
AFTER_NAME = os.environ.get("KITBAG_BENCH_AFTER_NAME", "")
CPUS = os.environ.get("KITBAG_BENCH_CPUS", "")
# KITBAG_BENCH_CALLS=0 leaves out the untimed runs under strace (their column reads "-").
CALLS = os.environ.get("KITBAG_BENCH_CALLS", "1") != "0"
BEFORE = ", before"
# Rows whose bundle already holds the whole tree before the run, unpacked there untimed.
FULL = ", into a full bundle"
PTY_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/lib/pty_run.py")


def serve_at_product_url(row):
    """Makes the product URL serve the row's archive; returns nothing."""
    for name in (product, product + ".gz"):
        if os.path.lexists(name):
            os.unlink(name)
    if row.endswith("+encoding"):
        os.symlink(os.path.join(corpus, row.removesuffix("+encoding")), product + ".gz")
    else:
        os.symlink(os.path.join(corpus, row), product)


def tools(row):
    """(label, command, needs the product URL switched) of every tool for `row`: kitbag's own
    rows, then the same of the older build when there is one, then the others."""
    own, others = tools_of(row, kitbag, bench_bin)
    if not BEFORE_KITBAG:
        return own + others
    before, _ = tools_of(row, BEFORE_KITBAG, BEFORE_BENCH, pinned_dir="")
    return own + [(label + BEFORE, cmd, switch) for label, cmd, switch in before
                  if not label.startswith("kitbag, status line")] + others


def tools_of(row, kitbag, bench_bin, pinned_dir=os.environ.get("KITBAG_BENCH_PINNED", "")):
    """kitbag's rows and the other tools' rows for `row`, with the given binaries; the row with
    the SHA-256 pinned only where `pinned_dir` holds a build of this tree for it (the older
    build has none)."""
    make = f"{kitbag} make binaries --disable-dependency-check --dir DEST"
    curl = f"curl -s --cacert {ca}"
    if row.endswith("+encoding"):
        name = row.removesuffix("+encoding")
        plain = name.removesuffix(".gz")
        url = f"{base}/encoded/{plain}"
        return [
            ("kitbag make binaries", make, True),
            ("DownloadAndExtract", f"{bench_bin} {url} DEST {ca}", False),
        ], [
            ("curl | tar", f"{curl} --compressed {url} | tar -x -C DEST", False),
            ("curl | bsdtar", f"{curl} --compressed {url} | bsdtar -x -C DEST", False),
            ("limit: curl -o /dev/null", f"{curl} -H 'Accept-Encoding: gzip' {url} -o /dev/null",
             False),
            ("limit: local tar -xzf",
             f"tar --no-same-owner --no-same-permissions -m -xzf {corpus}/{name} -C DEST", False),
        ]
    url = f"{base}/{row}"
    z = "z" if row.endswith(".gz") else ""
    lib = [("DownloadAndExtract", f"{bench_bin} {url} DEST {ca}", False)]
    # The command's URL names a plain tar: a .tar.gz URL is the library's path only.
    own = lib if z else [("kitbag make binaries", make, True)] + lib
    # The same command built with the row's SHA-256 pinned, where the run script made one.
    pinned = os.path.join(pinned_dir, row, "kitbag")
    if pinned_dir and not z and os.path.exists(pinned):
        checked = f"{pinned} make binaries --disable-dependency-check --dir DEST"
        own.insert(1, ("kitbag, SHA-256 checked", checked, True))
        # A pinned tree is put in place by rename: into a full bundle, one per entry.
        if row == "many-small.tar":
            own[2:2] = [("kitbag make binaries" + FULL, make, True),
                        ("kitbag, SHA-256 checked" + FULL, checked, True)]
    # The status line's cost where it matters most, per entry: on a terminal, against the same
    # run with standard error elsewhere (both under the same pseudo-terminal wrapper).
    status = [
        ("kitbag, status line on",
         f"python3 {PTY_RUN} --cols 120 -- env TERM=xterm {bench_bin} --status {url} DEST {ca}"
         " | awk '/^status: /{s=1} /^exit: 0$/{e=1} END{exit !(s&&e)}'", False),
        ("kitbag, status line off",
         f"python3 {PTY_RUN} --cols 120 --stderr /dev/null -- env TERM=xterm {bench_bin}"
         f" --status {url} DEST {ca}"
         " | awk '/^status: /{s=1} /^exit: 0$/{e=1} END{exit s||!e}'", False),
    ] if row == "many-small.tar" else []
    return own + status, [
        ("curl | tar", f"{curl} {url} | tar -x{z} -C DEST", False),
        ("curl | bsdtar", f"{curl} {url} | bsdtar -x -C DEST", False),
        ("limit: curl -o /dev/null", f"{curl} {url} -o /dev/null", False),
        (f"limit: local tar -x{z}f",
         f"tar --no-same-owner --no-same-permissions -m -x{z}f {corpus}/{row} -C DEST", False),
    ]


def pinned(argv):
    """`argv` on the CPUs of KITBAG_BENCH_CPUS, when set; its children inherit them."""
    return ["taskset", "-c", CPUS] + argv if CPUS else argv


def access_log_size():
    try:
        return os.path.getsize(ACCESS_LOG) if ACCESS_LOG else 0
    except OSError:
        return 0


def protocols_since(offset):
    """The TLS versions of the requests logged after `offset` ("TLSv1.3", ...)."""
    if not ACCESS_LOG:
        return set()
    try:
        with open(ACCESS_LOG, "rb") as f:
            f.seek(offset)
            return {line.strip().decode() for line in f if line.strip()}
    except OSError:
        return set()


def prefill(dest, row):
    """The bundle under `dest` holding the row's tree already, written before the timing."""
    bin_dir = os.path.join(dest, "dependency", "bin")
    os.makedirs(bin_dir)
    subprocess.run(["tar", "--no-same-owner", "-xf", os.path.join(corpus, row), "-C", bin_dir],
                   check=True)
    os.sync()


def measure(cmd, scratch, extracts, protocols, full_row=""):
    dest = tempfile.mkdtemp(dir=scratch)
    if full_row:
        prefill(dest, full_row)
    out = os.path.join(scratch, "time.out")
    cmd = cmd.replace("DEST", dest)
    logged = access_log_size()
    r = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", out] +
                       pinned(["bash", "-c", "set -o pipefail; " + cmd]),
                       stdout=subprocess.DEVNULL)
    protocols |= protocols_since(logged)
    with open(out) as f:
        wall, user, sys_, rss = f.read().split()[-4:]
    files = sum(len(fs) for _, _, fs in os.walk(dest))
    shutil.rmtree(dest)
    # The next command starts with no writeback of this one's files pending.
    os.sync()
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {cmd}")
    if extracts and files == 0:
        sys.exit(f"extracted nothing: {cmd}")
    return float(wall), float(user) + float(sys_), int(rss) / 1024.0


def count_calls(cmd, scratch, full_row=""):
    """System calls of one untimed run of `cmd` (every process of the pipeline)."""
    dest = tempfile.mkdtemp(dir=scratch)
    if full_row:
        prefill(dest, full_row)
    out = os.path.join(scratch, "strace.out")
    cmd = cmd.replace("DEST", dest)
    r = subprocess.run(["strace", "-f", "-c", "-o", out] +
                       pinned(["bash", "-c", "set -o pipefail; " + cmd]),
                       stdout=subprocess.DEVNULL)
    shutil.rmtree(dest)
    if r.returncode != 0:
        sys.exit(f"failed under strace ({r.returncode}): {cmd}")
    with open(out) as f:
        totals = [line.split() for line in f if line.rstrip().endswith(" total")]
    # "% time, seconds, usecs/call, calls[, errors] total"
    return int(totals[-1][3])


def entries(row):
    """The number of entries in the row's archive."""
    with tarfile.open(os.path.join(corpus, row.removesuffix("+encoding"))) as t:
        return sum(1 for _ in t)


def title(row):
    if row.endswith("+encoding"):
        return f"{row.removesuffix('+encoding')} as Content-Encoding: gzip"
    if row.endswith(".gz"):
        return f"{row} through its URL"
    return row


def tls(protocols):
    """TLSv1.3 -> 1.3; several versions joined; "-" without TLS."""
    return "/".join(sorted(p.removeprefix("TLSv") for p in protocols if p != "-")) or "-"


def table(row, results, calls, protocols):
    n = entries(row)
    w = max([34] + [len(label) for label, _, _ in tools(row)])
    lines = [f"{title(row)} (medians of {rounds} runs; system calls of one more run, per entry of "
             f"{n:,})",
             f"  {'tool':{w}} {'wall s':>8} {'cpu s':>8} {'rss MiB':>8} {'wall/ct':>8} {'cpu/ct':>8}"
             f" {'calls/entry':>11} {'tls':>4}"]
    ref = results[(row, REF)]
    ref_wall = statistics.median(r[0] for r in ref)
    ref_cpu = statistics.median(r[1] for r in ref)
    medians = []
    for label, _, _ in tools(row):
        rs = results[(row, label)]
        wall = statistics.median(r[0] for r in rs)
        cpu = statistics.median(r[1] for r in rs)
        rss = statistics.median(r[2] for r in rs)
        medians.append((label, wall, cpu, rss))
        lines.append(f"  {label:{w}} {wall:8.2f} {cpu:8.2f} {rss:8.1f} {ratio(wall, ref_wall):>8} "
                     f"{ratio(cpu, ref_cpu):>8} {per_entry(calls.get((row, label)), n):>11} "
                     f"{tls(protocols[(row, label)]):>4}")
    if BEFORE_KITBAG:
        # The same medians side by side: this tree's over the older build's, per kitbag row.
        by_label = {m[0]: m for m in medians}
        for label, wall, cpu, rss in medians:
            b = by_label.get(label + BEFORE)
            if b:
                lines.append(f"  {label + ': after/before':{w}} {ratio(wall, b[1]):>8} "
                             f"{ratio(cpu, b[2]):>8} {ratio(rss, b[3]):>8}")
    return lines, medians


def per_entry(count, n):
    return f"{count / n:.2f}" if count is not None else "-"


def ratio(a, b):
    # /usr/bin/time counts in hundredths: a tiny corpus can take no measurable time.
    return f"{a / b:.2f}" if b > 0 else "-"


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def chart(summary):
    """Horizontal bars of the median wall time, one group per corpus, scaled per group."""
    colours = {"kitbag make binaries": "#1f6feb", "DownloadAndExtract": "#58a6ff",
               "curl | tar": "#d29922", "curl | bsdtar": "#bf8700"}
    bar, gap, left, width = 14, 4, 190, 400
    y = 30
    parts = []
    for row, medians in summary:
        parts.append(f'<text x="8" y="{y}" font-weight="bold">{esc(title(row))}</text>')
        y += 8
        top = max([m[1] for m in medians] + [0.01])
        for label, wall, _, _ in medians:
            w = max(1.0, width * wall / top)
            colour = colours.get(label, "#8c959f")
            parts.append(f'<text x="{left - 6}" y="{y + bar - 3}" text-anchor="end">'
                         f'{esc(label)}</text>')
            parts.append(f'<rect x="{left}" y="{y}" width="{w:.1f}" height="{bar}" '
                         f'fill="{colour}"/>')
            parts.append(f'<text x="{left + w + 4:.1f}" y="{y + bar - 3}">{wall:.2f} s</text>')
            y += bar + gap
        y += 22
    height = y
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 70}" '
            f'height="{height}" font-family="sans-serif" font-size="11">\n'
            f'<rect width="100%" height="100%" fill="white"/>\n'
            f'<text x="8" y="14" fill="#57606a">wall time, median of {rounds} runs '
            f'(shorter is better; bars scaled per corpus)</text>\n'
            + "\n".join(parts) + "\n</svg>\n")


def machine():
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    distro = ""
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    distro = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return f"{os.cpu_count()} cores ({cpu}), {distro}, kernel {platform.release()}"


def pinned_runs(out_dir, suffix):
    """Under the unpinned report: links to the pinned runs' reports already in OUT_DIR."""
    if suffix:
        return ""
    names = sorted(n for n in os.listdir(out_dir) if n.startswith("RESULTS-cpus-"))
    return "".join(f"\nThe run pinned to CPUs {n[len('RESULTS-cpus-'):-3]}: [{n}]({n}).\n"
                   for n in names)


scratch = tempfile.mkdtemp(prefix="kitbag-bench-out.", dir=os.environ.get("BENCH_SCRATCH"))
try:
    results = {}
    protocols = {}
    report = []
    summary = []
    for row in rows:
        for r in range(rounds):
            # Each round starts with another tool: the first after a round's large writes is
            # slowed, and that must not always be the same one.
            order = tools(row)
            order = order[r % len(order):] + order[:r % len(order)]
            for label, cmd, switch in order:
                if switch:
                    serve_at_product_url(row)
                extracts = not label.startswith("limit: curl")
                results.setdefault((row, label), []).append(
                    measure(cmd, scratch, extracts, protocols.setdefault((row, label), set()),
                            row if label.endswith(FULL) else ""))
        # Counted apart: strace slows what it traces several times over.
        calls = {}
        for label, cmd, switch in tools(row) if CALLS else []:
            if switch:
                serve_at_product_url(row)
            calls[(row, label)] = count_calls(cmd, scratch, row if label.endswith(FULL) else "")
        lines, medians = table(row, results, calls, protocols)
        print("\n" + "\n".join(lines), flush=True)
        report += [""] + lines
        summary.append((row, medians))
    when = datetime.date.today().isoformat()
    os.makedirs(out_dir, exist_ok=True)
    suffix = f"-cpus-{CPUS}" if CPUS else ""
    builds = ""
    if AFTER_NAME:
        builds += f" kitbag is {AFTER_NAME}"
        builds += f"; the rows \"…, before\" are {BEFORE_NAME}, in the same rounds." if BEFORE_KITBAG \
            else "."
    pinning = (f" Every pipeline (kitbag's and every other tool's) ran under `taskset -c {CPUS}`; "
               "nginx did not." if CPUS else "")
    tls_note = (" The tls column is the TLS version nginx logged for the tool's requests (- for "
                "none).")
    with open(os.path.join(out_dir, f"RESULTS{suffix}.md"), "w") as f:
        f.write("# Archiver benchmark results\n\n"
                "Written by `bench/archiver/run` (`./dev bench`): nginx over TLS on 127.0.0.1:443 "
                "in a private network namespace, extraction into the page cache, every tool into "
                "a fresh directory. `kitbag make binaries` is a release build with the artifact "
                "host set to 127.0.0.1, trusting the benchmark's CA as its system trust store; "
                "`DownloadAndExtract` is the library benchmark program; `kitbag, SHA-256 "
                "checked` is the same command built with the archive's SHA-256 pinned "
                "(`KITBAG_BINARIES_SHA256`); a row ending in `, into a full bundle` runs into a "
                "`dependency/bin` that already holds the archive's tree, unpacked there by tar and "
                "synced to disk before the timing. Ratios are against "
                "`curl | tar` of the same table (with `--compressed` for the encoded row); CPU "
                "is user + sys of the whole pipeline, RSS the peak of its largest process; "
                "calls/entry counts every system call of the pipeline (`strace -f -c`, one "
                "untimed run) per entry of the archive." + tls_note + builds + pinning +
                f"\n\nRun of {when} on {machine()}.\n\n```" + "\n".join(report) + "\n```\n\n"
                f"![wall times](chart{suffix}.svg)\n" + pinned_runs(out_dir, suffix))
    with open(os.path.join(out_dir, f"chart{suffix}.svg"), "w") as f:
        f.write(chart(summary))
    print(f"\nbench: tables and chart written to {out_dir}/RESULTS{suffix}.md and "
          f"chart{suffix}.svg")
finally:
    shutil.rmtree(scratch, ignore_errors=True)
