#include "app_models/profiles/config_section_models.h"

#include "app_models/shell/assign_changed.h"

#include <charconv>
#include <system_error>

#include "model/cron_expression.h"
#include "route/regex.h"

namespace vindle::app {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool parsesAsCron(const QString& text) {
  return std::holds_alternative<model::CronExpression>(model::CronExpression::parse(text.toStdString()));
}

}  // namespace

// -- active entry ---------------------------------------------------------------

ActiveEntrySections::ActiveEntrySections(ConfigEntryStore& store, std::optional<QString> activeID,
                                         ToastCenter* toasts, QObject* parent)
    : QObject(parent), store_(store), toasts_(toasts) {
  if (activeID) entry_ = store_.load(*activeID);
}

void ActiveEntrySections::store() {
  if (store_.save(*entry_)) return;
  // In place: the editors hold the entry's sections.
  if (auto stored = store_.load(entry_->id)) *entry_ = std::move(*stored);
  if (toasts_)
    toasts_->show(Toast(Toast::Style::error, tr("Couldn't save the change"),
                        tr("The configuration could not be saved; it is as it was."), 6));
}

// -- hosts ----------------------------------------------------------------------

std::vector<HostRow> hostRows(const HostMap& hosts) {
  // The map's byte order of UTF-8 keys is their code point order.
  std::vector<HostRow> rows;
  for (const auto& [host, address] : hosts) rows.push_back({qs(host), qs(address)});
  return rows;
}

void removeHost(const SectionBinding<HostMap>& hosts, const QString& host) {
  if (hosts.get().erase(host.toStdString()) == 0) return;
  hosts.write();
}

HostFormModel::HostFormModel(SectionBinding<HostMap> hosts, QObject* parent)
    : SectionFormModel(parent), hosts_(std::move(hosts)) {}

void HostFormModel::setHostname(const QString& v) { assignAndNotify(this, hostname_, v); }

void HostFormModel::setAddress(const QString& v) { assignAndNotify(this, address_, v); }

std::optional<QString> HostFormModel::problem() const {
  if (isBlank(hostname_)) return tr("Enter a host name.");
  if (isBlank(address_)) return tr("Enter an address.");
  return std::nullopt;
}

void HostFormModel::store() {
  hosts_.get()[trimSpacesAndTabs(hostname_).toStdString()] = trimSpacesAndTabs(address_).toStdString();
  hosts_.write();
}

// -- URL rewrites ---------------------------------------------------------------

QString urlRewriteBadge(URLRewriteType type) { return qs(rawValue(type)).toUpper(); }

bool urlRewriteTakesReplacement(URLRewriteType type) {
  return type == URLRewriteType::redirect302 || type == URLRewriteType::redirect307 ||
         type == URLRewriteType::header || type == URLRewriteType::body;
}

URLRewriteFormModel::URLRewriteFormModel(SectionBinding<std::vector<URLRewrite>> rewrites, QObject* parent)
    : SectionFormModel(parent), rewrites_(std::move(rewrites)) {}

void URLRewriteFormModel::setPattern(const QString& v) { assignAndNotify(this, pattern_, v); }

void URLRewriteFormModel::setReplacement(const QString& v) { assignAndNotify(this, replacement_, v); }

void URLRewriteFormModel::setType(URLRewriteType type) { assignAndNotify(this, type_, type); }

std::optional<QString> URLRewriteFormModel::problem() const {
  if (isBlank(pattern_)) return tr("Enter a pattern.");
  if (showsReplacement() && isBlank(replacement_)) return tr("%1 needs a replacement URL.").arg(urlRewriteBadge(type_));
  return std::nullopt;
}

void URLRewriteFormModel::store() {
  rewrites_.get().push_back(URLRewrite{pattern_.toStdString(), replacement_.toStdString(), type_});
  rewrites_.write();
}

// -- header rewrites ------------------------------------------------------------

QString headerRewriteSummary(const HeaderRewrite& rewrite) {
  const QString name = qs(rewrite.headerName);
  return rewrite.value.empty() ? name : name + QStringLiteral(": ") + qs(rewrite.value);
}

QString directionBadge(RewriteDirection direction) { return qs(rawValue(direction)).toUpper(); }

QString directionTitle(RewriteDirection direction) {
  QString word = qs(rawValue(direction));
  if (!word.isEmpty()) word[0] = word[0].toUpper();
  return word;
}

HeaderRewriteFormModel::HeaderRewriteFormModel(SectionBinding<std::vector<HeaderRewrite>> rewrites, QObject* parent)
    : SectionFormModel(parent), rewrites_(std::move(rewrites)) {}

void HeaderRewriteFormModel::setDirection(RewriteDirection d) { assignAndNotify(this, direction_, d); }
void HeaderRewriteFormModel::setURLPattern(const QString& v) { assignAndNotify(this, urlPattern_, v); }
void HeaderRewriteFormModel::setHeaderName(const QString& v) { assignAndNotify(this, headerName_, v); }
void HeaderRewriteFormModel::setBehavior(HeaderRewriteBehavior b) { assignAndNotify(this, behavior_, b); }
void HeaderRewriteFormModel::setValue(const QString& v) { assignAndNotify(this, value_, v); }

QString HeaderRewriteFormModel::valueLabel() const {
  return behavior_ == HeaderRewriteBehavior::replaceRegex ? tr("Value (regex replacement)") : tr("Value");
}

std::optional<QString> HeaderRewriteFormModel::problem() const {
  if (isBlank(urlPattern_)) return tr("Enter a URL pattern.");
  if (isBlank(headerName_)) return tr("Enter a header name.");
  return std::nullopt;
}

void HeaderRewriteFormModel::store() {
  HeaderRewrite r;
  r.direction = direction_;
  r.urlPattern = urlPattern_.toStdString();
  r.headerName = headerName_.toStdString();
  r.behavior = behavior_;
  r.value = behavior_ == HeaderRewriteBehavior::del ? std::string() : value_.toStdString();
  rewrites_.get().push_back(std::move(r));
  rewrites_.write();
}

// -- body rewrites --------------------------------------------------------------

QString bodyRewriteSummary(const BodyRewrite& rewrite) {
  if (rewrite.kind == BodyRewrite::Kind::replaceRegex) {
    return qs(rewrite.findPattern) + QStringLiteral(" \u2192 ") + qs(rewrite.replacement);
  }
  return qs(rawValue(rewrite.kind)) + QLatin1Char(' ') + qs(rewrite.jsonPath) + QLatin1Char(' ') + qs(rewrite.jsonValue);
}

std::optional<QString> regexProblem(const QString& pattern) {
  char error[160] = {};
  const QByteArray bytes = pattern.toUtf8();
  vc_regex_t* re = vc_regex_compile(bytes.constData(), 0, error, sizeof error);
  if (re != nullptr) {
    vc_regex_free(re);
    return std::nullopt;
  }
  return QString::fromUtf8(error).isEmpty() ? QObject::tr("not a regular expression") : QString::fromUtf8(error);
}

BodyRewriteFormModel::BodyRewriteFormModel(SectionBinding<std::vector<BodyRewrite>> rewrites, QObject* parent)
    : SectionFormModel(parent), rewrites_(std::move(rewrites)) {}

void BodyRewriteFormModel::setDirection(RewriteDirection d) { assignAndNotify(this, direction_, d); }
void BodyRewriteFormModel::setKind(BodyRewrite::Kind k) { assignAndNotify(this, kind_, k); }
void BodyRewriteFormModel::setURLPattern(const QString& v) { assignAndNotify(this, urlPattern_, v); }
void BodyRewriteFormModel::setFindPattern(const QString& v) { assignAndNotify(this, findPattern_, v); }
void BodyRewriteFormModel::setReplacement(const QString& v) { assignAndNotify(this, replacement_, v); }
void BodyRewriteFormModel::setJSONPath(const QString& v) { assignAndNotify(this, jsonPath_, v); }
void BodyRewriteFormModel::setJSONValue(const QString& v) { assignAndNotify(this, jsonValue_, v); }

bool BodyRewriteFormModel::isSaveDisabled() const {
  if (isBlank(urlPattern_)) return true;
  switch (kind_) {
    case BodyRewrite::Kind::replaceRegex: return isBlank(findPattern_);
    case BodyRewrite::Kind::jsonDel: return isBlank(jsonPath_);
    case BodyRewrite::Kind::jsonAdd:
    case BodyRewrite::Kind::jsonReplace: return isBlank(jsonPath_) || isBlank(jsonValue_);
  }
  return true;
}

std::optional<QString> BodyRewriteFormModel::problem() const {
  if (isSaveDisabled()) {
    if (isBlank(urlPattern_)) return tr("Enter a URL pattern.");
    if (showsRegexFields()) return tr("Enter a find pattern.");
    if (isBlank(jsonPath_)) return tr("Enter a JSON path.");
    return tr("Enter a JSON value.");
  }
  if (auto bad = regexProblem(urlPattern_)) return tr("The URL pattern is not a valid regular expression: %1").arg(*bad);
  if (showsRegexFields()) {
    if (auto bad = regexProblem(findPattern_)) {
      return tr("The find pattern is not a valid regular expression: %1").arg(*bad);
    }
  }
  return std::nullopt;
}

void BodyRewriteFormModel::store() {
  BodyRewrite r = showsRegexFields()
                      ? BodyRewrite::regex(direction_, urlPattern_.toStdString(), findPattern_.toStdString(),
                                           replacement_.toStdString())
                      : BodyRewrite::json(direction_, urlPattern_.toStdString(), kind_, jsonPath_.toStdString(),
                                          showsJSONValue() ? jsonValue_.toStdString() : std::string());
  rewrites_.get().push_back(std::move(r));
  rewrites_.write();
}

// -- map-local ------------------------------------------------------------------

std::int64_t mapLocalStatusCode(const QString& text) {
  const std::string s = text.toStdString();
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 200;
  for (char c : digits) {
    if (c < '0' || c > '9') return 200;
  }
  // Read with the sign so that the smallest value fits.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return 200;
  return value;
}

std::optional<QString> mapLocalFileProblem(const QString& file, const std::optional<std::filesystem::path>& folder) {
  namespace fs = std::filesystem;
  const std::string name = file.toStdString();
  const fs::path path(name);
  if (path.is_absolute() || name.starts_with('/')) {
    return QObject::tr("The file name must name a file in the MapLocal folder, not an absolute path.");
  }
  for (const auto& part : path) {
    if (part == "..") return QObject::tr("The file name may not leave the MapLocal folder (\"..\").");
  }
  if (!folder) return std::nullopt;
  // Every step below the folder that exists must be a plain folder or file.
  fs::path step = *folder;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    step /= part;
    std::error_code ec;
    const auto status = fs::symlink_status(step, ec);
    if (ec || status.type() == fs::file_type::not_found) break;
    if (status.type() == fs::file_type::symlink) {
      return QObject::tr("The file name may not go through a link out of the MapLocal folder.");
    }
  }
  return std::nullopt;
}

MapLocalFormModel::MapLocalFormModel(SectionBinding<std::vector<MapLocal>> rules,
                                     std::optional<std::filesystem::path> folder, QObject* parent)
    : SectionFormModel(parent), rules_(std::move(rules)), folder_(std::move(folder)) {}

void MapLocalFormModel::setURLPattern(const QString& v) { assignAndNotify(this, urlPattern_, v); }
void MapLocalFormModel::setFile(const QString& v) { assignAndNotify(this, file_, v); }
void MapLocalFormModel::setStatusCode(const QString& v) { assignAndNotify(this, statusCode_, v); }
void MapLocalFormModel::setContentType(const QString& v) { assignAndNotify(this, contentType_, v); }

std::optional<QString> MapLocalFormModel::problem() const {
  if (isBlank(urlPattern_)) return tr("Enter a URL pattern.");
  if (isBlank(file_)) return tr("Enter a file name.");
  return mapLocalFileProblem(file_, folder_);
}

void MapLocalFormModel::store() {
  rules_.get().push_back(MapLocal{urlPattern_.toStdString(), file_.toStdString(), mapLocalStatusCode(statusCode_),
                                  contentType_.toStdString()});
  rules_.write();
}

// -- general settings -----------------------------------------------------------

GeneralSettingsModel::ListLook GeneralSettingsModel::look(List list) {
  switch (list) {
    case List::dnsServer: return {tr("DNS Servers"), tr("DNS Server"), tr("Add DNS Server")};
    case List::fallbackDnsServer: return {tr("Fallback DNS"), tr("Fallback DNS"), tr("Add Fallback DNS")};
    case List::skipProxy: return {tr("Skip Proxy"), tr("Host/CIDR"), tr("Add Skip Entry")};
    case List::alwaysRealIP: return {tr("Always Real IP"), tr("Domain"), tr("Add Domain")};
  }
  return {};
}

GeneralSettingsModel::GeneralSettingsModel(SectionBinding<GeneralSettings> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

bool GeneralSettingsModel::isOn(Switch s) const {
  const GeneralSettings& g = settings_.get();
  switch (s) {
    case Switch::bypassSystem: return g.bypassSystem;
    case Switch::ipv6: return g.ipv6;
    case Switch::udpRelay: return g.udpRelay;
    case Switch::icmpAutoReply: return g.icmpAutoReply;
  }
  return false;
}

void GeneralSettingsModel::setOn(Switch s, bool on) {
  GeneralSettings& g = settings_.get();
  bool* field = s == Switch::bypassSystem ? &g.bypassSystem
                : s == Switch::ipv6       ? &g.ipv6
                : s == Switch::udpRelay   ? &g.udpRelay
                                          : &g.icmpAutoReply;
  if (*field == on) return;
  *field = on;
  settings_.write();
  emit changed();
}

std::vector<std::string>& GeneralSettingsModel::listOf(List list) {
  GeneralSettings& g = settings_.get();
  switch (list) {
    case List::dnsServer: return g.dnsServer;
    case List::fallbackDnsServer: return g.fallbackDnsServer;
    case List::skipProxy: return g.skipProxy;
    case List::alwaysRealIP: return g.alwaysRealIP;
  }
  return g.dnsServer;
}

const std::vector<std::string>& GeneralSettingsModel::entries(List list) const {
  return const_cast<GeneralSettingsModel*>(this)->listOf(list);
}

void GeneralSettingsModel::add(List list) {
  listOf(list).emplace_back();
  settings_.write();
  emit changed();
  emit shapeChanged();
}

void GeneralSettingsModel::remove(List list, const std::vector<int>& positions) {
  removeItems(listOf(list), positions);
  settings_.write();
  emit changed();
  emit shapeChanged();
}

void GeneralSettingsModel::setEntry(List list, int position, const QString& text) {
  auto& entries = listOf(list);
  if (position < 0 || position >= static_cast<int>(entries.size())) return;
  entries[static_cast<std::size_t>(position)] = text.toStdString();
  settings_.write();
  emit changed();
}

void GeneralSettingsModel::setProxyTestURL(const QString& url) {
  settings_.get().proxyTestUrl = url.toStdString();
  settings_.write();
  emit changed();
}

// -- script rules ---------------------------------------------------------------

FilterFormModel::FilterFormModel(SectionBinding<std::vector<Filter>> filters, ScriptLister scripts, QObject* parent)
    : SectionFormModel(parent), filters_(std::move(filters)), lister_(std::move(scripts)) {}

const QStringList& FilterFormModel::typeOptions() {
  static const QStringList options{QStringLiteral("http-request"), QStringLiteral("http-response"),
                                   QStringLiteral("cron")};
  return options;
}

QString FilterFormModel::typeTitle(const QString& type) {
  QString words = type;
  words.remove(QStringLiteral("http-"));
  QStringList parts = words.split(QLatin1Char('-'));
  for (QString& p : parts) {
    if (!p.isEmpty()) p[0] = p[0].toUpper();
  }
  return parts.join(QLatin1Char(' '));
}

void FilterFormModel::loadScripts() {
  scripts_ = lister_ ? lister_() : QStringList();
  // A chosen script that left the library is no longer chosen.
  if (!scriptName_.isEmpty() && !scripts_.contains(scriptName_)) scriptName_.clear();
  emit changed();
}

void FilterFormModel::setType(const QString& type) {
  if (!assignChanged(type_, type)) return;
  if (type == QLatin1String("cron")) {
    if (pattern_ == QLatin1String(".*")) pattern_ = QStringLiteral("0 * * * *");
  } else if (parsesAsCron(pattern_)) {
    pattern_ = QStringLiteral(".*");
  }
  emit changed();
}

void FilterFormModel::setPattern(const QString& v) { assignAndNotify(this, pattern_, v); }

void FilterFormModel::setScriptName(const QString& v) { assignAndNotify(this, scriptName_, v); }

void FilterFormModel::setRequiresBody(bool on) { assignAndNotify(this, requiresBody_, on); }

QString FilterFormModel::patternPlaceholder() const {
  return type_ == QLatin1String("cron") ? tr("Cron Expression") : tr("URL Pattern (regex)");
}

bool FilterFormModel::isValid() const {
  const QString trimmed = trimSpacesAndTabs(pattern_);
  if (trimmed.isEmpty()) return false;
  return type_ != QLatin1String("cron") || parsesAsCron(trimmed);
}

std::optional<QString> FilterFormModel::problem() const {
  if (isBlank(pattern_)) return tr("Enter a pattern.");
  if (!isValid()) return tr("Not a cron expression: five fields (minute hour day month weekday) or six with seconds.");
  if (scriptName_.isEmpty()) return tr("Choose a script from the script library.");
  // Only a file the library lists: never a path typed or carried in from elsewhere.
  if (!scripts_.contains(scriptName_)) return tr("The script is not in the script library.");
  return std::nullopt;
}

void FilterFormModel::store() {
  Filter f;
  f.type = type_.toStdString();
  f.pattern = trimSpacesAndTabs(pattern_).toStdString();
  f.scriptPath = scriptName_.toStdString();
  f.name = f.scriptPath;
  f.requiresBody = type_ == QLatin1String("cron")            ? false
                   : type_ == QLatin1String("http-response") ? true
                                                             : requiresBody_;
  filters_.get().push_back(std::move(f));
  filters_.write();
}

void setFilterEnabled(const SectionBinding<std::vector<Filter>>& filters, int position, bool on) {
  auto& list = filters.get();
  if (position < 0 || position >= static_cast<int>(list.size())) return;
  list[static_cast<std::size_t>(position)].enabled = on;
  filters.write();
}

// -- curated rule files ---------------------------------------------------------

const std::vector<CuratedRule>& curatedRules() {
  // Each a ".conf" file its maintainer publishes and rebuilds at the address
  // the file itself names for updates. The person sees the address in the
  // import sheet's link field and may change it before importing. The texts
  // are translated when the list is first asked for, after the program set
  // its language.
  static const std::vector<CuratedRule> rules{
      {QObject::tr("Ad Block + Top 500 Sites"),
       QObject::tr("Blocks ads and trackers, with a whitelist covering the 500 most visited sites."),
       QStringLiteral("ag-jin"), QStringLiteral("https://ag-jin.github.io/AD/sr_top500_whitelist_ad.conf")},
      {QObject::tr("General Proxy & Ad Block"),
       QObject::tr("Rejects ads and trackers; local networks stay direct and everything else goes through the "
                   "proxy."),
       QStringLiteral("h2yy"), QStringLiteral("https://raw.githubusercontent.com/h2yy/s/gh-pages/sr_proxy_banad.conf")},
      {QObject::tr("Mainland China Essentials"),
       QObject::tr("Keeps Chinese sites direct and routes blocked services through the proxy."),
       QStringLiteral("0xHO"), QStringLiteral("https://raw.githubusercontent.com/0xHO/WhiteList/assets/ss.conf")},
  };
  return rules;
}

}  // namespace vindle::app
