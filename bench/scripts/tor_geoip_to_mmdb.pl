#!/usr/bin/perl
# Builds a country database (MaxMind DB format) from tor-geoipdb's IPv4 ranges
# ("FROM,TO,CC" as integers) for the GeoIP lookup benchmark.
# usage: tor_geoip_to_mmdb.pl /usr/share/tor/geoip OUT.mmdb [MAX_RANGES]
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($in, $out, $max) = @ARGV;
$max //= 0;
my %types = (country => 'map', iso_code => 'utf8_string');
my $tree = MaxMind::DB::Writer::Tree->new(
  ip_version => 6, record_size => 28, database_type => 'Bench-Country', languages => ['en'],
  description => { en => 'benchmark country database' }, remove_reserved_networks => 0,
  map_key_type_callback => sub { $types{ $_[0] } },
);
sub dotted { my $n = shift; join '.', ($n >> 24) & 255, ($n >> 16) & 255, ($n >> 8) & 255, $n & 255 }
open my $fh, '<', $in or die "$in: $!";
my $count = 0;
while (my $line = <$fh>) {
  next if $line =~ /^#/;
  chomp $line;
  my ($from, $to, $cc) = split /,/, $line;
  next unless defined $cc && $cc =~ /^[A-Z]{2}$/;
  $tree->insert_range(dotted($from), dotted($to), { country => { iso_code => $cc } });
  last if $max && ++$count >= $max;
}
open my $o, '>:raw', $out or die "$out: $!";
$tree->write_tree($o);
close $o or die "$out: $!";
