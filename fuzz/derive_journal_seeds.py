#!/usr/bin/env python3
"""Derives fuzz_journal's seed inputs: what in-place packs ended at once left.

    derive_journal_seeds.py KORVATE_FAULTY SEED_DIR OUT_DIR

For each sound test-data seed of SEED_DIR (as "korvate-gen seeds DIR" writes
them: the table's length as 4 bytes little-endian, the table, then the memo
file), runs "T /P" with the program built with failure injection
(build/src/korvate_faulty) ended after its Nth file operation
(KORVATE_CRASH_AFTER=N) for N = 1, 2, ... until a run completes, and writes
every directory that an end left with a journal as one input of
OUT_DIR/fuzz_journal/ (see fuzz_journal.cpp for the layout): the table, its
memo file, the scratch file if there was one, and the journal.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

SEEDS = ["iii-sound.seed", "iv-sound.seed", "fox-sound.seed", "vfp-sound.seed", "d7-sound.seed",
         "iii-pictures.seed", "iv-binary-and-ole.seed", "fox-general-and-picture.seed"]
FOX_VERSIONS = {0xF5, 0x30, 0x31, 0x32}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    faulty, seed_dir, out_dir = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    out = os.path.join(out_dir, "fuzz_journal")
    os.makedirs(out, exist_ok=True)
    for seed in SEEDS:
        path = os.path.join(seed_dir, seed)
        if not os.path.exists(path):
            continue
        data = read(path)
        (n,) = struct.unpack_from("<I", data)
        table, memo = data[4:4 + n], data[4 + n:]
        memo_name = "T.FPT" if table and table[0] in FOX_VERSIONS else "T.DBT"
        if len(table) > 0xFFFF or len(memo) > 0xFFFF:
            continue
        for crash in range(1, 400):
            with tempfile.TemporaryDirectory() as work:
                with open(os.path.join(work, "T.DBF"), "wb") as f:
                    f.write(table)
                with open(os.path.join(work, memo_name), "wb") as f:
                    f.write(memo)
                env = dict(os.environ, KORVATE_CRASH_AFTER=str(crash))
                done = subprocess.run([faulty, "T", "/P"], cwd=work, env=env,
                                      capture_output=True).returncode == 0
                if done:
                    break
                journal = os.path.join(work, "T.DBJ")
                if not os.path.exists(journal):
                    continue
                left_table = read(os.path.join(work, "T.DBF"))
                left_memo = read(os.path.join(work, memo_name))
                scratch_path = os.path.join(work, "T.DBC")
                scratch = read(scratch_path) if os.path.exists(scratch_path) else b""
                if max(len(left_table), len(left_memo), len(scratch)) > 0xFFFF:
                    continue
                item = (struct.pack("<HHH", len(left_table), len(left_memo), len(scratch)) +
                        left_table + left_memo + scratch + read(journal))
                with open(os.path.join(out, hashlib.sha1(item).hexdigest()), "wb") as f:
                    f.write(item)


if __name__ == "__main__":
    main()
