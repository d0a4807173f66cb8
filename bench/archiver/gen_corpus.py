#!/usr/bin/env python3
"""Writes the benchmark corpus deterministically (fixed seeds), then packs it with GNU tar.

many-small.tar   60 000 files of 1-16 KiB (~500 MiB) in 600 directories
few-large.tar    8 files of 256 MiB (2 GiB)
large-256.tar    1 file of 256 MiB (for the memory comparison with few-large)
mixed.tar.gz     a mixed tree of ~1 GiB (text-like and binary files, links), gzip-compressed

Usage: gen_corpus.py [--smoke] DIR [ARCHIVE...]   (default: all four)
--smoke writes each archive at a thousandth of its size (fewer files, smaller ones): the same
shapes, for a run that only proves the benchmark works.
"""
import os
import random
import subprocess
import sys

MIB = 1 << 20


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_random(path, rng, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, 16 * MIB)
            f.write(rng.randbytes(n))
            size -= n


def pack(src, out, gzip=False):
    args = ["tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner",
            "--mtime=2026-01-01 00:00Z", "--format=gnu", "-cf", "-", "."]
    with open(out + ".part", "wb") as f:
        tar = subprocess.Popen(args, cwd=src, stdout=subprocess.PIPE)
        if gzip:
            gz = subprocess.Popen(["gzip", "-n", "-6"], stdin=tar.stdout, stdout=f)
            tar.stdout.close()
            if gz.wait() != 0:
                sys.exit("gzip failed")
        else:
            while True:
                chunk = tar.stdout.read(4 * MIB)
                if not chunk:
                    break
                f.write(chunk)
        if tar.wait() != 0:
            sys.exit("tar failed")
    os.rename(out + ".part", out)


def words(rng, size):
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocab = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 10)))
             for _ in range(4000)]
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(vocab) for _ in range(12)) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def main():
    args = sys.argv[1:]
    smoke = args[:1] == ["--smoke"]
    if smoke:
        args = args[1:]
    # Counts and sizes are divided by this.
    scale = 1000 if smoke else 1
    root = args[0]
    wanted = set(args[1:]) or {"many-small.tar", "few-large.tar", "large-256.tar",
                                    "mixed.tar.gz"}
    os.makedirs(root, exist_ok=True)

    if "many-small.tar" in wanted and not os.path.exists(f"{root}/many-small.tar"):
        rng = random.Random(1)
        src = f"{root}/src-many-small"
        for i in range(60000 // scale):
            write(f"{src}/d{i // 100:03d}/f{i % 100:02d}.bin", rng.randbytes(rng.randint(1024, 16384)))
        pack(src, f"{root}/many-small.tar")

    if "few-large.tar" in wanted and not os.path.exists(f"{root}/few-large.tar"):
        rng = random.Random(2)
        src = f"{root}/src-few-large"
        for i in range(8):
            write_random(f"{src}/large{i}.bin", rng, 256 * MIB // scale)
        pack(src, f"{root}/few-large.tar")

    if "large-256.tar" in wanted and not os.path.exists(f"{root}/large-256.tar"):
        rng = random.Random(3)
        src = f"{root}/src-large-256"
        write_random(f"{src}/large.bin", rng, 256 * MIB // scale)
        pack(src, f"{root}/large-256.tar")

    if "mixed.tar.gz" in wanted and not os.path.exists(f"{root}/mixed.tar.gz"):
        rng = random.Random(4)
        src = f"{root}/src-mixed"
        text = words(rng, 64 * MIB // scale)
        total = 0
        i = 0
        while total < 1024 * MIB // scale:
            kind = rng.random()
            if kind < 0.7:
                # Text: compresses about threefold.
                size = rng.randint(1024, min(256 * 1024, len(text)))
                start = rng.randint(0, len(text) - size)
                data = text[start:start + size]
            elif kind < 0.97:
                # Binary with structure: short random records repeated with variations.
                size = rng.randint(4096, 1 * MIB)
                record = rng.randbytes(512)
                data = bytearray(record * (size // 512 + 1))[:size]
                for _ in range(size // 64):
                    data[rng.randrange(size)] = rng.randrange(256)
                data = bytes(data)
            else:
                # Already compressed data.
                size = rng.randint(1 * MIB, 4 * MIB)
                data = rng.randbytes(size)
            write(f"{src}/m{i // 200:03d}/file{i:05d}", data)
            if i % 50 == 0:
                os.symlink(f"file{i:05d}", f"{src}/m{i // 200:03d}/link{i:05d}")
            total += size
            i += 1
        pack(src, f"{root}/mixed.tar.gz", gzip=True)

    for name in sorted(wanted):
        print(f"{name}: {os.path.getsize(f'{root}/{name}') / MIB:.0f} MiB")


if __name__ == "__main__":
    main()
