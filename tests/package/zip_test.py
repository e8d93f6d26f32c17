#!/usr/bin/env python3
"""zip_test.py ZIP: the Windows zip holds korvate.exe, the README and the
LICENSE in one folder named after the package, and nothing else; the program
is a 64-bit Windows executable that needs no DLL but the system's."""
import pathlib
import re
import sys
import zipfile

path = pathlib.Path(sys.argv[1])
m = re.fullmatch(r"(korvate-\d+\.\d+\.\d+-windows-x64)\.zip", path.name)
if not m:
    sys.exit(f"zip_test: unexpected file name {path.name}")
top = m.group(1)
with zipfile.ZipFile(path) as z:
    files = sorted(n for n in z.namelist() if not n.endswith("/"))
    want = [f"{top}/LICENSE", f"{top}/README.md", f"{top}/korvate.exe"]
    if files != want:
        sys.exit(f"zip_test: {path.name} holds {files}, not {want}")
    exe = z.read(f"{top}/korvate.exe")
source = pathlib.Path(__file__).resolve().parents[2]
with zipfile.ZipFile(path) as z:
    for name in ("README.md", "LICENSE"):
        if z.read(f"{top}/{name}") != (source / name).read_bytes():
            sys.exit(f"zip_test: the zipped {name} differs from {name}")
# PE header: "MZ", then at the offset in bytes 60..63 "PE\0\0" and machine 0x8664.
pe = int.from_bytes(exe[60:64], "little")
if exe[:2] != b"MZ" or exe[pe:pe + 4] != b"PE\0\0" or exe[pe + 4:pe + 6] != b"\x64\x86":
    sys.exit("zip_test: korvate.exe is not a 64-bit Windows program")
for dll in re.findall(rb"[A-Za-z0-9_+-]+\.dll", exe):
    if dll.lower() not in (b"kernel32.dll", b"msvcrt.dll"):
        sys.exit(f"zip_test: korvate.exe needs {dll.decode()}, which Windows does not bring")
print(f"zip_test: {path.name} holds korvate.exe, README.md and LICENSE")
