// The profile DNS viewer's model over the stored document.

#include <gtest/gtest.h>

#include "app_models/profiles/profile_dns_model.h"
#include "app_models/testing/fake_profile_service.h"

namespace vindle::app {
namespace {

using Kind = ProfileDnsSection::Kind;

// The sections as "header: title=value[transport]; ..." lines, for tables.
std::vector<std::string> outline(const ProfileDnsModel& model) {
  std::vector<std::string> lines;
  for (const auto& section : model.sections()) {
    if (section.kind == Kind::note) {
      lines.push_back("note");
      continue;
    }
    std::string line = section.header.toStdString() + ":";
    for (const auto& row : section.rows) {
      line += " " + row.title.toStdString();
      if (!row.value.isEmpty()) line += "=" + row.value.toStdString();
      if (row.transport) line += "[" + row.transport->toStdString() + "]";
      line += ";";
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(ProfileDnsViewer, SectionsFollowTheStoredDnsBlock) {
  struct Case {
    const char* name;
    const char* dns;  // the document's dns block
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"only the enable flag", "dns:\n  enable: true\n",
       {"Status: Enabled=Yes; Enhanced mode=normal;", "note"}},
      {"fake-ip with a range, flags given and left out",
       "dns:\n  enable: false\n  enhanced-mode: fake-ip\n  fake-ip-range: 198.18.0.1/16\n  ipv6: false\n"
       "  respect-rules: true\n",
       {"Status: Enabled=No; Enhanced mode=fake-ip; Fake-IP range=198.18.0.1/16; IPv6=Off; Respect rules=On;",
        "note"}},
      {"fake-ip without a range, redir-host", "dns:\n  enhanced-mode: redir-host\n  prefer-h3: true\n",
       {"Status: Enabled=No; Enhanced mode=redir-host; Prefer HTTP/3=On;", "note"}},
      {"each server list with the transport the reader gives",
       "dns:\n  enable: true\n  nameserver: [https://dns.example/dns-query, 223.5.5.5, system, 'bogus://x']\n"
       "  default-nameserver: [tls://1.1.1.1]\n  fallback: [quic://dns.example]\n"
       "  proxy-server-nameserver: [tcp://8.8.8.8]\n  direct-nameserver: ['dhcp://eth0']\n",
       {"Status: Enabled=Yes; Enhanced mode=normal;",
        "Nameservers: https://dns.example/dns-query[https]; 223.5.5.5[udp]; system[system]; bogus://x;",
        "Default nameservers: tls://1.1.1.1[tls];", "Fallback: quic://dns.example[quic];",
        "Proxy-server nameservers: tcp://8.8.8.8[tcp];", "Direct nameservers: dhcp://eth0[dhcp];", "note"}},
      {"policy keys in ascending order, servers joined; the fake-IP filter",
       "dns:\n  enable: true\n  nameserver-policy:\n    'geosite:cn': [223.5.5.5, 119.29.29.29]\n"
       "    '+.apple.com': tls://1.1.1.1\n  fake-ip-filter: ['*.lan', localhost.ptlink]\n",
       {"Status: Enabled=Yes; Enhanced mode=normal;",
        "Nameserver policy: +.apple.com=tls://1.1.1.1; geosite:cn=223.5.5.5, 119.29.29.29;",
        "Fake-IP filter: *.lan; localhost.ptlink;", "note"}},
  };
  for (const auto& c : cases) {
    testing::FakeProfileService service;
    const QUuid id =
        service.addDocument(QStringLiteral("proxies: []\nrules: [MATCH,DIRECT]\n") + QString::fromUtf8(c.dns));
    ProfileDnsModel model(service, id);
    EXPECT_FALSE(model.loaded());
    model.load();
    EXPECT_TRUE(model.loaded()) << c.name;
    EXPECT_EQ(outline(model), c.expected) << c.name;
  }
}

TEST(ProfileDnsViewer, NoReadableDnsBlockShowsThePlaceholder) {
  struct Case {
    const char* name;
    std::optional<QString> document;
  };
  const Case cases[] = {
      {"missing file", std::nullopt},
      {"empty file", QString()},
      {"not YAML", QStringLiteral("proxies: [\n")},
      {"not a mapping", QStringLiteral("- a\n- b\n")},
      {"no dns section", QStringLiteral("proxies: []\nrules: [MATCH,DIRECT]\n")},
  };
  for (const auto& c : cases) {
    testing::FakeProfileService service;
    const QUuid id = QUuid::createUuid();
    if (c.document) service.documents[id] = *c.document;
    ProfileDnsModel model(service, id);
    model.load();
    EXPECT_TRUE(model.loaded()) << c.name;
    EXPECT_FALSE(model.hasSection()) << c.name;
  }
}

TEST(ProfileDnsViewer, EachLoadReadsTheDocumentAgain) {
  testing::FakeProfileService service;
  const QUuid id = service.addDocument(QStringLiteral("dns:\n  enable: true\n"));
  ProfileDnsModel model(service, id);
  model.load();
  ASSERT_TRUE(model.hasSection());
  service.documents.erase(id);
  model.load();
  EXPECT_FALSE(model.hasSection());
  EXPECT_TRUE(model.loaded());
}

}  // namespace
}  // namespace vindle::app
