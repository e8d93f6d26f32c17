# read_memos.pl TABLE: the memos of a table as the XBase module reads them.
# One line per record in use, in file order; for each memo field, in field
# order and separated by a blank, ':' followed by the memo's bytes in hex, or
# '-' when the field names no memo. Exit status 3: XBase is missing.
use strict;
use warnings;

BEGIN { eval { require XBase; 1 } or exit 3; }

my $table = XBase->new(name => $ARGV[0]) or die XBase->errstr;
my @memo_fields = grep { $table->field_type($_) eq 'M' } $table->field_names;
for my $i (0 .. $table->last_record) {
    my $record = $table->get_record_as_hash($i) or die $table->errstr;
    next if $record->{_DELETED};
    print join(' ', map { defined $record->{$_} ? ':' . unpack('H*', $record->{$_}) : '-' }
                    @memo_fields), "\n";
}
