#!/usr/bin/env python3
"""Run time against file size, for inputs that could make a run slow.

    timing.py KORVATE [CASE...]

writes each case's table and memo file at growing sizes into a scratch
directory, runs the program there under /usr/bin/time and prints one line per
run: the case, the options, the records, the file sizes, the exit status,
the seconds and the peak memory. A run whose time grows by much more than its
files do (about 4x per doubling instead of 2x) is quadratic.

Cases (every record points at a memo):
  iii-no-end     all records: block 1 of a dBASE III memo file without 0x1A
  iii-one-memo   all records: block 1, one long dBASE III memo ending in 0x1A
  iii-spread     record i: block 1 + i, inside one long memo without 0x1A
  iv-text        all records: block 1 of a dBASE IV file whose blocks hold text
  iv-max-length  record i: its own block, whose length field says 2^31-1
  fox-max-length the same in a FoxPro file
  fox-block-1    a FoxPro file whose header says block size 1
  iii-last-byte  /r1 on a dBASE III file, all records: its last byte
  iv-last-byte   /r1 on a dBASE IV file, all records: its last byte
  iv-last-block  all records: the last block of a dBASE IV file
  count-huge     a header record count of 2^31-1 over the records present
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

MB = 1 << 20


def ptr(block):
    return str(block).rjust(10).encode()


def table(version, pointers, count=None, eof=True):
    header = bytes([version, 124, 12, 22]) + struct.pack(
        "<IHH", len(pointers) if count is None else count, 65, 11) + bytes(20)
    header += b"NOTES".ljust(11, b"\0") + b"M" + bytes(4) + bytes([10, 0]) + bytes(14) + b"\r"
    return header + b"".join(b" " + p for p in pointers) + (b"\x1a" if eof else b"")


def memo_head(kind, block_size, next_free):
    if kind == "fox":
        return struct.pack(">II", next_free, block_size).ljust(max(512, block_size), b"\0")
    name = b" " * 8 if kind == "iii" else b"T".ljust(8, b"\0")
    head = struct.pack("<I", next_free) + bytes(4) + name + bytes(4) + struct.pack("<I", block_size)
    return head.ljust(block_size, b"\0")


def dbase4_block(text):
    return b"\xff\xff\x08\x00" + struct.pack("<I", len(text) + 8) + text


def make(case, n):
    """The table, the memo file's name and bytes, and the options, at size n."""
    if case in ("iii-no-end", "iii-one-memo", "iv-text"):
        kind = "iv" if case == "iv-text" else "iii"
        text = b"A" * (n * 512) + (b"\x1a\x1a" if case == "iii-one-memo" else b"")
        memo = memo_head(kind, 512, 1 + n) + text
        return table(0x8B if kind == "iv" else 0x83, [ptr(1)] * n), "T.DBT", memo, []
    if case == "iii-spread":
        memo = memo_head("iii", 512, 1 + n) + b"A" * (n * 512)
        return table(0x83, [ptr(1 + i) for i in range(n)]), "T.DBT", memo, []
    if case in ("iv-max-length", "fox-max-length"):
        fox = case.startswith("fox")
        size = 64 if fox else 512
        first = 512 // size
        if fox:
            block = struct.pack(">II", 1, 0x7FFFFFFF).ljust(size, b"x")
        else:
            block = (b"\xff\xff\x08\x00" + struct.pack("<I", 0x7FFFFFFF)).ljust(size, b"x")
        memo = memo_head("fox" if fox else "iv", size, first + n) + block * n
        pointers = [ptr(first + i) for i in range(n)]
        return table(0xF5 if fox else 0x8B, pointers), "T.FPT" if fox else "T.DBT", memo, []
    if case == "fox-block-1":
        block = struct.pack(">II", 1, 100) + b"y" * 100
        memo = memo_head("fox", 1, 512 + n * len(block)) + block * n
        pointers = [ptr(512 + i * len(block)) for i in range(n)]
        return table(0xF5, pointers), "T.FPT", memo, []
    if case in ("iii-last-byte", "iv-last-byte"):
        iii = case == "iii-last-byte"
        memo = memo_head("iii" if iii else "iv", 512, 1 + n) + b"q" * (512 * n - 1)
        memo += b"\x1a" if iii else b"\xff"
        return table(0x83 if iii else 0x8B, [ptr(len(memo) - 1)] * n), "T.DBT", memo, ["/r1"]
    if case == "iv-last-block":
        memo = memo_head("iv", 512, 1 + n) + dbase4_block(b"text").ljust(512, b"\0") * n
        return table(0x8B, [ptr(n)] * n), "T.DBT", memo, []
    if case == "count-huge":
        memo = memo_head("iii", 512, 2) + b"abc\x1a".ljust(512, b"\0")
        return table(0x83, [ptr(1)] * n, count=0x7FFFFFFF, eof=False), "T.DBT", memo, []
    raise SystemExit(f"unknown case {case}")


SIZES = {"iii-no-end": [1000, 2000, 4000, 8000], "iii-one-memo": [1000, 2000, 4000, 8000],
         "iii-spread": [1000, 2000, 4000, 8000], "iv-text": [1000, 2000, 4000, 8000]}
DEFAULT_SIZES = [10000, 20000, 40000, 80000]
# Cases also run as packs: in place with /D, and into a new table.
PACKED = {"iv-max-length", "fox-max-length", "fox-block-1", "count-huge"}


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    program = os.path.abspath(sys.argv[1])
    cases = sys.argv[2:] or [line.split()[0] for line in __doc__.split("Cases")[1].splitlines()[1:]
                             if line.startswith("  ")]
    for case in cases:
        for n in SIZES.get(case, DEFAULT_SIZES):
            dbf, memo_name, memo, options = make(case, n)
            runs = [options] + ([["/P", "/D"], ["/P", "/ONEW"]] if case in PACKED else [])
            for extra in runs:
                work = tempfile.mkdtemp(prefix="korvate-timing-")
                try:
                    with open(os.path.join(work, "T.DBF"), "wb") as f:
                        f.write(dbf)
                    with open(os.path.join(work, memo_name), "wb") as f:
                        f.write(memo)
                    timing = os.path.join(work, "time")
                    run = subprocess.run(["/usr/bin/time", "-f", "%e s %M KB", "-o", timing,
                                          program, "T"] + extra, cwd=work,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    with open(timing) as f:
                        spent = f.read().strip().splitlines()[-1]
                    print(f"{case:15} {' '.join(extra) or 'check':10} records={n:<7} "
                          f"dbf={len(dbf):<9} memo={len(memo):<9} status={run.returncode} {spent}",
                          flush=True)
                finally:
                    shutil.rmtree(work)


if __name__ == "__main__":
    main()
