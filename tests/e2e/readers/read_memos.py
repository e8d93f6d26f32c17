# read_memos.py TABLE: the memos of a table as the dbfread library reads
# them. One line per record in use, in file order; for each memo field, in
# field order and separated by a blank, ':' followed by the memo's bytes in
# hex, or '-' when the field names no memo. Exit status 3: dbfread is missing.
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
        return None


table = DBF(sys.argv[1], encoding='latin-1', parserclass=RawMemos)
memo_fields = [f.name for f in table.fields if f.type == 'M']
for record in table:
    print(' '.join('-' if record[name] is None else ':' + record[name].hex()
                   for name in memo_fields))
