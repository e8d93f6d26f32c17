# read_memos_dbf.py TABLE: the memos of a table as the dbf library (Debian's
# python3-dbf) reads them. Same lines as read_memos.py: one per record in use,
# in file order; for each memo field ':' and the memo's bytes in hex, or '-'
# when the field names no memo or the memo is empty (the library does not tell
# the two apart). Text memos are read with the code page cp437, in which every
# byte is a character of its own, and encoded back with it; binary memos come
# as bytes. Exit status 3: the library is missing.
import sys

try:
    import dbf
except ImportError:
    sys.exit(3)

table = dbf.Table(sys.argv[1], codepage='cp437')
table.open(dbf.READ_ONLY)
memo_fields = [name for name in table.field_names
               if table.field_info(name).field_type == dbf.FieldType.MEMO]
for record in table:
    if dbf.is_deleted(record):
        continue
    words = []
    for name in memo_fields:
        value = record[name]
        if value is None or len(value) == 0:
            words.append('-')
            continue
        data = value if isinstance(value, bytes) else value.encode('cp437')
        words.append(':' + data.hex())
    print(' '.join(words))
table.close()
