// The Shield tab and its screens: ad blocking, rule packs, streaming presets
// and their check, regional lists. Installs change the configuration entry in
// use at once.

#include <QDesktopServices>
#include <QUrl>

#include "app/shield/adblock_page.h"
#include "app/shield/regional_rules_page.h"
#include "app/shield/rule_store_page.h"
#include "app/shield/shield_page.h"
#include "app/shield/streaming_check_page.h"
#include "app/shield/streaming_mode_page.h"
#include "app/shield/shield_store.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"

namespace vindle::app {

void Program::wireShield() {
  // Ad blocking: the stored list is taken at the next connection.
  destinations.add(QStringLiteral("adBlock"), [this](QWidget* parent) -> QWidget* {
    return pageOwning<AdBlockPage>(new AdBlockSettingsModel(app.adBlock),
                                   [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); }, parent);
  });
  shieldServices = std::make_unique<StoreShieldServices>(app.store, core.configs);
  streamingChecker = std::make_unique<ProbeStreamingChecker>();
  destinations.add(QStringLiteral("ruleStore"), [this](QWidget* parent) -> QWidget* {
    // Opened about a pack (a search result), the store shows that pack.
    std::optional<QString> focus;
    if (!destinations.argument().isEmpty()) focus = destinations.argument();
    return pageOwning<RuleStorePage>(
        new RuleStoreModel(*shieldServices, RegionSource::system().localeCountry(), focus), parent);
  });
  destinations.add(QStringLiteral("streamingMode"), [this](QWidget* parent) -> QWidget* {
    return pageOwning<StreamingModePage>(new StreamingModeModel(*shieldServices, app.serverStore, app.scheduler),
                                         parent);
  });
  destinations.add(QStringLiteral("streamingTest"), [this](QWidget* parent) -> QWidget* {
    return pageOwning<StreamingCheckPage>(new StreamingCheckModel(*streamingChecker, *app.connection), parent);
  });
  destinations.add(QStringLiteral("regionalRules"), [this](QWidget* parent) -> QWidget* {
    return pageOwning<RegionalRulesPage>(new RegionalRulesModel(*shieldServices),
                                         [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); }, parent);
  });
  window.setPageFactory(tab::kShield, [this](QWidget* parent) -> QWidget* {
    auto* model =
        new ShieldHubModel(*shieldServices, [this](const QString& id) { return destinations.has(id); });
    auto* page = new ShieldPage(*model, [this](const QString& id) { destinations.open(id); }, parent);
    model->setParent(page);
    return page;
  });
}

}  // namespace vindle::app
