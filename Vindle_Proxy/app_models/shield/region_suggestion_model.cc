#include "app_models/shield/region_suggestion_model.h"

#include <QLocale>

#include "rules/rule_catalogue.h"
#include "rules/suggestions.h"

namespace vindle::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::set<std::string> stdSet(const std::set<QString>& in) {
  std::set<std::string> out;
  for (const QString& s : in) out.insert(s.toStdString());
  return out;
}

}  // namespace

RegionSuggestionModel::RegionSuggestionModel(ShieldServices& services, Preferences& preferences, RegionSource region,
                                             QObject* parent)
    : QObject(parent), services_(services), preferences_(preferences), region_(std::move(region)) {}

std::set<QString> RegionSuggestionModel::parseDismissed(const QString& raw) {
  std::set<QString> out;
  for (const QString& piece : raw.split(QLatin1Char(','), Qt::SkipEmptyParts)) out.insert(piece);
  return out;
}

std::optional<QString> RegionSuggestionModel::countryCode() const {
  if (region_.timeZoneCountry)
    if (auto code = region_.timeZoneCountry(); code && !code->isEmpty()) return code->toUpper();
  if (region_.localeCountry)
    if (auto code = region_.localeCountry(); code && !code->isEmpty()) return code->toUpper();
  return std::nullopt;
}

QString RegionSuggestionModel::countryName() const {
  auto code = countryCode();
  if (!code) return tr("your region");
  const auto territory = QLocale::codeToTerritory(*code);
  if (territory == QLocale::AnyTerritory) return *code;
  return QLocale::territoryToString(territory);
}

std::optional<RegionSuggestionModel::Offer> RegionSuggestionModel::offer() const {
  const auto code = countryCode();
  const std::string codeText = code.value_or(QString()).toStdString();
  std::optional<std::string_view> asked;
  if (code) asked = codeText;
  const auto dismissed = parseDismissed(preferences_.string(QString::fromLatin1(kDismissedKey)).value_or(QString()));
  const auto handled = rules::SpotlightFeature::handledIDs(services_.adBlockEnabled(), services_.adBlockChoiceStored(),
                                                           services_.encryptedDNSInUse());
  auto picked = rules::promptedOffer(asked, stdSet(services_.installedPackIDs()), stdSet(dismissed), handled);
  if (!picked) return std::nullopt;
  Offer out{q(picked->id()), picked->rewritesRouting(), q(picked->title()), {}, {}, 0};
  if (const auto* pack = std::get_if<const rules::RulePack*>(&picked->what)) {
    out.summary = q((*pack)->summary);
    out.symbol = q((*pack)->systemImage);
    out.ruleCount = int((*pack)->rules.size());
  } else {
    const auto& feature = std::get<rules::SpotlightFeature>(picked->what);
    out.summary = q(feature.summary);
    out.symbol = q(feature.systemImage);
  }
  return out;
}

QString RegionSuggestionModel::cardSubtitle(const Offer& offer) const {
  if (!offer.isPack) return offer.summary;
  return tr("Suggested for %1. %2").arg(countryName(), offer.summary);
}

QString RegionSuggestionModel::acceptDescription(const Offer& offer) const {
  if (offer.isPack)
    return tr("Adds %1 routing rules to your active configuration. You can remove them any time from Shield \u2192 "
              "Rule Store.")
        .arg(offer.ruleCount);
  if (offer.id == q(rules::SpotlightFeature::adBlocking().id))
    return tr("Turns on ad blocking. You can change it any time in Shield \u2192 Ad Blocking.");
  return tr("Switches DNS to an encrypted resolver. You can change it any time in Shield \u2192 Encrypted DNS.");
}

std::optional<QString> RegionSuggestionModel::accept(const Offer& offer) {
  bool stored = false;
  if (offer.isPack) {
    // Recorded as installed even when its rules are all present already.
    stored = services_.installPack(offer.id);
  } else if (offer.id == q(rules::SpotlightFeature::adBlocking().id)) {
    stored = services_.setAdBlockEnabled(true);
  } else {
    stored = services_.turnOnEncryptedDNS();
  }
  if (!stored) {
    return offer.isPack ? tr("The rules could not be added: your active configuration could not be written. "
                             "Nothing was changed.")
                        : tr("The setting could not be saved: the settings file could not be written. "
                             "Nothing was changed.");
  }
  emit changed();
  return std::nullopt;
}

void RegionSuggestionModel::dismissForever(const QString& id) {
  const QString key = QString::fromLatin1(kDismissedKey);
  const QString raw = preferences_.string(key).value_or(QString());
  if (parseDismissed(raw).count(id) != 0) return;
  preferences_.setString(key, raw.isEmpty() ? id : raw + QLatin1Char(',') + id);
  emit changed();
}

}  // namespace vindle::app
