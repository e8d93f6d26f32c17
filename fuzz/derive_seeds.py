#!/usr/bin/env python3
"""Derives the fuzz targets' seed inputs from test-data seeds.

A test-data seed (as "korvate-gen seeds DIR" writes them) is one file: the
table's length as 4 bytes little-endian, the table, then the memo file.

    derive_seeds.py SEED_DIR OUT_DIR

writes OUT_DIR/fuzz_table/ (the tables), OUT_DIR/fuzz_memo/ (kind selector,
block size 0, memo file) and OUT_DIR/fuzz_run/ (each seed in check mode and
with a few option sets; see fuzz_run.cpp for the option bits).
"""
import hashlib
import os
import struct
import sys

# fuzz_memo's kind selector: the low 3 bits of its first byte. Visual FoxPro
# tables (0x30, 0x31, 0x32) have FoxPro memo files, dBASE 7 tables (0x04,
# 0x8C) dBASE IV ones.
KIND_SELECTOR = {0x83: 0, 0x8B: 1, 0xCB: 2, 0xF5: 3, 0x30: 3, 0x31: 3, 0x32: 3, 0x04: 1,
                 0x8C: 1}

# fuzz_run option bits.
PACK, NEW, DISREGARD, INFO, AVOID_32_48 = 1 << 0, 1 << 1, 1 << 2, 1 << 3, 1 << 4
FORMAT_3, FORMAT_4, FORMAT_7 = 1 << 7, 2 << 7, 4 << 7
NEW_SIZE_64, READ_SIZE_512 = 4 << 10, 5 << 13
RUN_OPTIONS = [0, INFO, INFO | AVOID_32_48, PACK, PACK | NEW, PACK | DISREGARD | AVOID_32_48,
               PACK | NEW | DISREGARD | FORMAT_4, PACK | DISREGARD | FORMAT_7 | NEW_SIZE_64,
               PACK | NEW | FORMAT_3 | READ_SIZE_512]


def put(directory, data):
    os.makedirs(directory, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    seed_dir, out_dir = sys.argv[1:]
    for name in sorted(os.listdir(seed_dir)):
        with open(os.path.join(seed_dir, name), "rb") as f:
            seed = f.read()
        if len(seed) < 4:
            continue
        table_size = min(struct.unpack_from("<I", seed)[0], len(seed) - 4)
        table, memo = seed[4:4 + table_size], seed[4 + table_size:]
        put(os.path.join(out_dir, "fuzz_table"), table)
        version = table[0] if table else 0
        selector = KIND_SELECTOR.get(version, version if version & 7 >= 4 else 4)
        put(os.path.join(out_dir, "fuzz_memo"), bytes([selector, 0, 0]) + memo)
        if table_size > 0xFFFF:
            continue
        for options in RUN_OPTIONS:
            put(os.path.join(out_dir, "fuzz_run"),
                struct.pack("<HH", table_size, options) + table + memo)


if __name__ == "__main__":
    main()
