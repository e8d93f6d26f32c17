# read_memos.pl TABLE [objects]: the memos of a table as the XBase module
# reads them. One line per record in use, in file order; for each memo field,
# in field order and separated by a blank, ':' followed by the memo's bytes in
# hex, or '-' when the field names no memo. With "objects", the general,
# picture, binary and blob fields that point into the memo file count as memo
# fields too. Exit status 3: XBase is missing.
use strict;
use warnings;

BEGIN { eval { require XBase; 1 } or exit 3; }

my $table = XBase->new(name => $ARGV[0]) or die XBase->errstr;
my $objects = @ARGV > 1 && $ARGV[1] eq 'objects';
my $vfp = $table->{'version'} >= 0x30 && $table->{'version'} <= 0x32;
sub in_memo_file {
    my ($type, $length) = ($table->field_type($_[0]), $table->field_length($_[0]));
    return 1 if $type eq 'M';
    return 0 unless $objects;
    return $type =~ /^[GW]$/ && $length == 4 if $vfp;
    return $type =~ /^[GPB]$/ && ($length == 10 || $length == 4);
}
my @memo_fields = grep { in_memo_file($_) } $table->field_names;
for my $i (0 .. $table->last_record) {
    my $record = $table->get_record_as_hash($i) or die $table->errstr;
    next if $record->{_DELETED};
    print join(' ', map { defined $record->{$_} ? ':' . unpack('H*', $record->{$_}) : '-' }
                    @memo_fields), "\n";
}
