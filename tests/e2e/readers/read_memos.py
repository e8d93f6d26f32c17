# read_memos.py TABLE [objects]: the memos of a table as the dbfread library
# reads them. One line per record in use, in file order; for each memo field,
# in field order and separated by a blank, ':' followed by the memo's bytes in
# hex, or '-' when the field names no memo. With "objects", the general,
# picture, binary and blob fields that point into the memo file count as memo
# fields too. Exit status 3: dbfread is missing.
import sys

try:
    from dbfread import DBF, FieldParser
except ImportError:
    sys.exit(3)


class RawMemos(FieldParser):
    # The memo's bytes as they come from the memo file, not decoded.
    def parseM(self, field, data):
        memo = self.get_memo(self._parse_memo_index(data))
        return None if memo is None else bytes(memo)

    # Binary fields of 8 bytes hold numbers, not pointers; not looked at.
    def parseB(self, field, data):
        if len(data) == 8:
            return None
        return self.parseM(field, data)

    parseG = parseM
    parseP = parseM
    parseW = parseM


objects = sys.argv[2:] == ['objects']
table = DBF(sys.argv[1], encoding='latin-1', parserclass=RawMemos)
visual_foxpro = table.header.dbversion in (0x30, 0x31, 0x32)


def in_memo_file(f):
    if f.type == 'M':
        return True
    if not objects:
        return False
    if visual_foxpro:
        return f.type in 'GW' and f.length == 4
    return f.type in 'GPB' and f.length in (10, 4)


memo_fields = [f.name for f in table.fields if in_memo_file(f)]
for record in table:
    print(' '.join('-' if record[name] is None else ':' + record[name].hex()
                   for name in memo_fields))
