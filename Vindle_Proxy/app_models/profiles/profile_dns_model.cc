#include "app_models/profiles/profile_dns_model.h"

#include <QCoreApplication>

#include <string>

#include "app_models/profiles/profile_service.h"
#include "clash/clash_dns.h"
#include "clash/clash_parser.h"

namespace vindle::app {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("ProfileDnsModel", text); }

QString onOff(bool on) { return on ? tr("On") : tr("Off"); }

ProfileDnsSection servers(const QString& header, const std::vector<std::string>& entries) {
  ProfileDnsSection section{ProfileDnsSection::Kind::servers, header, {}};
  for (const auto& entry : entries) {
    ProfileDnsRow row{QString::fromStdString(entry), {}, {}, std::nullopt};
    if (auto parsed = ClashNameserver::parse(entry))
      row.transport = QString::fromUtf8(ClashNameserver::rawValue(parsed->transport));
    section.rows.push_back(std::move(row));
  }
  return section;
}

std::vector<ProfileDnsSection> sectionsOf(const ClashDNS& dns) {
  std::vector<ProfileDnsSection> out;
  ProfileDnsSection status{ProfileDnsSection::Kind::values, tr("Status"), {}};
  status.rows.push_back({tr("Enabled"), dns.enable.value_or(false) ? tr("Yes") : tr("No"), QStringLiteral("network")});
  QString mode = QStringLiteral("normal");
  if (dns.enhancedMode == ClashDNS::EnhancedMode::fakeIP) mode = QStringLiteral("fake-ip");
  else if (dns.enhancedMode == ClashDNS::EnhancedMode::redirHost) mode = QStringLiteral("redir-host");
  status.rows.push_back({tr("Enhanced mode"), mode, QStringLiteral("wand.and.stars")});
  if (dns.fakeIPRange)
    status.rows.push_back({tr("Fake-IP range"), QString::fromStdString(*dns.fakeIPRange), QStringLiteral("number")});
  if (dns.ipv6) status.rows.push_back({tr("IPv6"), onOff(*dns.ipv6), QStringLiteral("6.circle")});
  if (dns.preferH3) status.rows.push_back({tr("Prefer HTTP/3"), onOff(*dns.preferH3), QStringLiteral("bolt")});
  if (dns.respectRules)
    status.rows.push_back({tr("Respect rules"), onOff(*dns.respectRules), QStringLiteral("arrow.triangle.branch")});
  out.push_back(std::move(status));

  out.push_back(servers(tr("Nameservers"), dns.nameserver));
  out.push_back(servers(tr("Default nameservers"), dns.defaultNameserver));
  out.push_back(servers(tr("Fallback"), dns.fallback));
  out.push_back(servers(tr("Proxy-server nameservers"), dns.proxyServerNameserver));
  out.push_back(servers(tr("Direct nameservers"), dns.directNameserver));

  // std::map keeps its keys in ascending order.
  ProfileDnsSection policy{ProfileDnsSection::Kind::values, tr("Nameserver policy"), {}};
  for (const auto& [key, list] : dns.nameserverPolicy) {
    QStringList names;
    for (const auto& server : list) names << QString::fromStdString(server);
    policy.rows.push_back({QString::fromStdString(key), names.join(QStringLiteral(", ")), {}});
  }
  out.push_back(std::move(policy));

  ProfileDnsSection filter{ProfileDnsSection::Kind::filter, tr("Fake-IP filter"), {}};
  for (const auto& entry : dns.fakeIPFilter) filter.rows.push_back({QString::fromStdString(entry), {}, {}});
  out.push_back(std::move(filter));

  std::erase_if(out, [](const ProfileDnsSection& section) { return section.rows.empty(); });
  out.push_back({ProfileDnsSection::Kind::note, QString(), {{ProfileDnsModel::noteText(), {}, {}}}});
  return out;
}

}  // namespace

QString ProfileDnsModel::noteText() {
  // Editing happens in the profile's YAML editor, so the note points there.
  return tr("These values come from the imported configuration. To change them, edit the profile's YAML.");
}

void ProfileDnsModel::load() {
  // A missing or unreadable document reads as empty text, which the reader
  // refuses like any document that is not a Clash configuration.
  const QString text = service_.document(profileID_).value_or(QString());
  const QByteArray utf8 = text.toUtf8();
  const ClashParseResult parsed = ClashConfigParser::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
  sections_.clear();
  if (parsed.config && parsed.config->dns) sections_ = sectionsOf(*parsed.config->dns);
  loaded_ = true;
}

}  // namespace vindle::app
