// The gallery's pages of the configuration editor: the detail screen, the
// rule list, the rule form with a validation error and the rule test with an
// answer, over an entry held in memory.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>

#include <cstdio>
#include <memory>
#include <string_view>

#include "app/profiles/config/config_editor_pages.h"
#include "app/gallery/gallery_pictures.h"
#include "app/profiles/config/config_section_pages.h"
#include "app_models/testing/config_editor_fakes.h"
#include "app_models/testing/routing_fakes.h"

namespace vindle::app {
namespace {

using testing::rule;

EditedEntry sampleEntry() {
  using K = RulePolicy::Kind;
  EditedEntry entry{QStringLiteral("gallery"), QStringLiteral("Work.conf"), {}};
  AppConfiguration& c = entry.configuration;
  c.rules = {rule(RuleType::domainSuffix, "ads.example.net", K::rejectTinyGif),
             rule(RuleType::domainKeyword, "tracker", K::rejectNoDrop),
             rule(RuleType::domain, "intranet.example.com", K::direct),
             rule(RuleType::domainSuffix, "streaming.example", RulePolicy::custom("Proxies")),
             rule(RuleType::ipCIDR, "10.0.0.0/8", K::direct),
             rule(RuleType::geoip, "CN", K::direct),
             rule(RuleType::final, std::nullopt, K::proxy)};
  c.hosts = {{"router.lan", "192.168.1.1"}, {"nas.lan", "192.168.1.20"}};
  c.urlRewrites.resize(3);
  c.httpsDecryption.enabled = true;
  c.httpsDecryption.hostnames = {"api.example.com"};
  return entry;
}

}  // namespace

bool renderConfigEditorScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  testing::FakeConfigEntries store;
  store.stored[QStringLiteral("gallery")] = sampleEntry();
  testing::FakeRoutingConfigs configs;
  {
    ConfigDetailModel model(store, configs, QStringLiteral("gallery"));
    ConfigEditorPage page(model, builtSectionEditors([] { return QStringList{QStringLiteral("prices.js")}; }));
    page.resize(520, 640);
    ok &= writeWidgetPicture(page, out, QStringLiteral("config-detail") + suffix, rendered);
    page.openSection(ConfigDetailModel::Section::rules);
    ok &= writeWidgetPicture(page, out, QStringLiteral("config-rules") + suffix, rendered);
  }
  {
    EditedEntry entry = sampleEntry();
    RuleEditorModel model(SectionBinding<std::vector<RoutingRule>>{&entry.configuration.rules, {}});
    model.setSearch(QStringLiteral(" reject "));
    RuleEditorPage page(model, [](std::optional<int>) {});
    page.resize(520, 520);
    ok &= writeWidgetPicture(page, out, QStringLiteral("config-rules-filtered") + suffix, rendered);
  }
  {
    EditedEntry entry = sampleEntry();
    RuleFormModel form(SectionBinding<std::vector<RoutingRule>>{&entry.configuration.rules, {}}, std::nullopt);
    form.setType(RuleType::domain);
    form.setValue(QStringLiteral("   "));
    RuleFormDialog dialog(form);
    dialog.resize(480, 360);
    ok &= writeWidgetPicture(dialog, out, QStringLiteral("config-rule-form-error") + suffix, rendered);
  }
  {
    EditedEntry entry = sampleEntry();
    RuleTestModel test(entry.configuration.rules);
    test.setURL(QStringLiteral("https://video.streaming.example/watch"));
    test.run();
    RuleTestDialog dialog(test);
    dialog.resize(480, 320);
    ok &= writeWidgetPicture(dialog, out, QStringLiteral("config-rule-test") + suffix, rendered);
  }
  // Each section editor's add sheet with the reason Save is disabled.
  EditedEntry entry = sampleEntry();
  AppConfiguration& c = entry.configuration;
  auto sheetShot = [&](FormSheet* sheet, const char* name) {
    std::unique_ptr<FormSheet> owned(sheet);
    sheet->setShowsProblemAtOnce(true);
    sheet->refresh();
    sheet->resize(480, sheet->sizeHint().height());
    ok &= writeWidgetPicture(*sheet, out, QString::fromLatin1(name) + suffix, rendered);
  };
  {
    HostFormModel form(SectionBinding<HostMap>{&c.hosts, {}});
    form.setHostname(QStringLiteral("printer.lan"));
    form.setAddress(QStringLiteral("  "));
    sheetShot(makeHostSheet(form, nullptr), "config-host-sheet-error");
  }
  {
    URLRewriteFormModel form(SectionBinding<std::vector<URLRewrite>>{&c.urlRewrites, {}});
    form.setPattern(QStringLiteral("^http://old\\.example\\.com"));
    sheetShot(makeURLRewriteSheet(form, nullptr), "config-url-rewrite-sheet-error");
  }
  {
    HeaderRewriteFormModel form(SectionBinding<std::vector<HeaderRewrite>>{&c.headerRewrites, {}});
    form.setURLPattern(QStringLiteral("^https://api\\.example\\.com/"));
    sheetShot(makeHeaderRewriteSheet(form, nullptr), "config-header-rewrite-sheet-error");
  }
  {
    BodyRewriteFormModel form(SectionBinding<std::vector<BodyRewrite>>{&c.bodyRewrites, {}});
    form.setURLPattern(QStringLiteral("^https://shop\\.example\\.com/"));
    form.setFindPattern(QStringLiteral("price\":(\\d+"));
    sheetShot(makeBodyRewriteSheet(form, nullptr), "config-body-rewrite-sheet-error");
  }
  {
    MapLocalFormModel form(SectionBinding<std::vector<MapLocal>>{&c.mapLocal, {}}, std::nullopt);
    form.setURLPattern(QStringLiteral("^https://api\\.example\\.com/config"));
    form.setFile(QStringLiteral("../../.ssh/id_ed25519"));
    sheetShot(makeMapLocalSheet(form, nullptr), "config-map-local-sheet-error");
  }
  {
    FilterFormModel form(SectionBinding<std::vector<Filter>>{&c.filters, {}},
                         [] { return QStringList{QStringLiteral("prices.js"), QStringLiteral("refresh.js")}; });
    form.setType(QStringLiteral("cron"));
    form.setPattern(QStringLiteral("0 * * *"));
    sheetShot(makeFilterSheet(form, nullptr), "config-script-sheet-error");
  }
  // The list pages with a few records.
  {
    HeaderRewrite h;
    h.urlPattern = "^https://api\\.example\\.com/";
    h.headerName = "X-Client";
    h.behavior = HeaderRewriteBehavior::replace;
    h.value = "desktop";
    c.headerRewrites = {h};
    c.bodyRewrites = {BodyRewrite::regex(RewriteDirection::response, "^https://shop\\.example/", "\"ads\":true",
                                         "\"ads\":false"),
                      BodyRewrite::json(RewriteDirection::request, "^https://api\\.example/", BodyRewrite::Kind::jsonDel,
                                        "$.tracking")};
    c.mapLocal = {MapLocal{"^https://api\\.example\\.com/flags", "flags.json", 200, ""}};
    Filter f;
    f.type = "http-response";
    f.pattern = "^https://shop\\.example\\.com/cart";
    f.scriptPath = "prices.js";
    Filter g = f;
    g.type = "cron";
    g.pattern = "0 * * * *";
    g.scriptPath = "refresh.js";
    g.enabled = false;
    c.filters = {f, g};
    const std::pair<const char*, QWidget*> pages[] = {
        {"config-hosts", makeHostsEditorPage(SectionBinding<HostMap>{&c.hosts, {}}, nullptr)},
        {"config-header-rewrites", makeHeaderRewriteEditorPage({&c.headerRewrites, {}}, nullptr)},
        {"config-body-rewrites", makeBodyRewriteEditorPage({&c.bodyRewrites, {}}, nullptr)},
        {"config-map-local", makeMapLocalEditorPage({&c.mapLocal, {}}, std::nullopt, nullptr)},
        {"config-scripts", makeFilterEditorPage({&c.filters, {}}, {}, nullptr)},
        {"config-general", makeGeneralSettingsPage({&c.general, {}}, nullptr)},
        {"config-curated-rules", new CuratedRulesPage([](const QString&, const QString&) {})},
    };
    for (const auto& [name, page] : pages) {
      std::unique_ptr<QWidget> owned(page);
      page->resize(520, std::string_view(name) == "config-general" ? 900 : 420);
      ok &= writeWidgetPicture(*page, out, QString::fromLatin1(name) + suffix, rendered);
    }
  }
  return ok;
}

}  // namespace vindle::app
