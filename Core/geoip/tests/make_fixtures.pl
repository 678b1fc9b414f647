#!/usr/bin/perl
# Writes the GeoIP test databases into the directory given as the argument:
#   Country.mmdb  country records, IPv4 and IPv6, every scalar type we read
#   ASN.mmdb      autonomous-system records
#   IPv4.mmdb     an IPv4-only tree
#   Exotic.mmdb   records holding bytes, uint128 and float fields
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my $dir = shift or die "usage: $0 DIR\n";

my %types = (
  country => 'map', continent => 'map', names => 'map', iso_code => 'utf8_string', code => 'utf8_string',
  en => 'utf8_string', de => 'utf8_string', geoname_id => 'uint32', is_in_european_union => 'boolean',
  location => 'map', latitude => 'double', longitude => 'double', accuracy_radius => 'uint16',
  offset => 'int32', population => 'uint64', tags => ['array', 'utf8_string'], note99 => 'utf8_string',
  note100 => 'utf8_string', subdivisions => ['array', 'map'],
  autonomous_system_number => 'uint32', autonomous_system_organization => 'utf8_string',
  blob => 'bytes', big => 'uint128', ratio => 'float',
);

sub tree {
  my (%args) = @_;
  return MaxMind::DB::Writer::Tree->new(
    ip_version => $args{ip_version} // 6,
    record_size => 24,
    database_type => $args{type},
    languages => ['en'],
    description => { en => "vindle test $args{type}" },
    remove_reserved_networks => 0,
    map_key_type_callback => sub { $types{ $_[0] } },
  );
}

sub write_tree {
  my ($tree, $name) = @_;
  open my $fh, '>:raw', "$dir/$name" or die "$dir/$name: $!";
  $tree->write_tree($fh);
  close $fh or die "$dir/$name: $!";
}

my $us = {
  continent => { code => 'NA', names => { en => 'North America' } },
  country => { iso_code => 'US', geoname_id => 6252001, is_in_european_union => 0,
               names => { en => 'United States', de => 'Vereinigte Staaten' } },
  location => { latitude => 37.751, longitude => -97.822, accuracy_radius => 1000 },
  offset => -5, population => 331000000, tags => ['a', 'b'], subdivisions => [],
};
my $de = {
  country => { iso_code => 'DE', geoname_id => 2921044, is_in_european_union => 1, names => { en => 'Germany' } },
};
my $long = {
  country => { iso_code => 'JP', names => { en => 'Japan' } },
  note99 => 'x' x 99, note100 => 'y' x 100,
};

my $country = tree(type => 'GeoLite2-Country');
$country->insert_network('203.0.113.0/24', $us);
$country->insert_network('1.2.3.0/24', $de);
$country->insert_network('198.51.100.0/24', $long);
$country->insert_network('2001:db8:1::/48', $de);
write_tree($country, 'Country.mmdb');

my $asn = tree(type => 'GeoLite2-ASN');
$asn->insert_network('203.0.113.0/24', { autonomous_system_number => 64500, autonomous_system_organization => 'Example Net' });
$asn->insert_network('2001:db8:1::/48', { autonomous_system_number => 64501, autonomous_system_organization => 'Example Six' });
write_tree($asn, 'ASN.mmdb');

my $v4 = tree(type => 'GeoLite2-Country', ip_version => 4);
$v4->insert_network('203.0.113.0/24', $de);
write_tree($v4, 'IPv4.mmdb');

my $exotic = tree(type => 'Vindle-Exotic');
$exotic->insert_network('10.0.0.1/32', { blob => "\x01\x02\x03" });
$exotic->insert_network('10.0.0.2/32', { big => '1' });
$exotic->insert_network('10.0.0.3/32', { ratio => 1.5 });
write_tree($exotic, 'Exotic.mmdb');
