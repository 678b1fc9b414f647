// One configuration entry and its section editors, opened for the entry
// whose id comes with the request, and the sections of the active entry that
// only the routing screens open. A save of the active entry reloads a running
// tunnel as the Routing tab's changes do.

#include "app/profiles/config/config_editor_pages.h"
#include "app/profiles/config/config_entry_store.h"
#include "app/profiles/config/config_section_pages.h"
#include "app/shell/kit_cards.h"
#include "app/routing/routing_services.h"
#include "app/shell/shell_widgets.h"
#include "app/shield/https_decryption_page.h"
#include "app/inspection/traffic_services.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app_models/routing/routing_screen_model.h"
#include "storage/config_repository.h"

namespace vindle::app {

namespace {

// The entry's HTTPS decryption section in the interception editor.
QWidget* decryptionEditor(CoreServices& core, FileDialogs files, SectionBinding<HTTPSDecryption> section) {
  auto services = decryptionServices(
      core,
      [section] {
        HttpsDecryptionRecord record;
        record.enabled = section.get().enabled;
        for (const std::string& host : section.get().hostnames) record.hostnames << QString::fromStdString(host);
        return record;
      },
      [section](const HttpsDecryptionRecord& record) {
        section.get().enabled = record.enabled;
        section.get().hostnames.clear();
        for (const QString& host : record.hostnames) section.get().hostnames.push_back(host.toStdString());
        section.write();  // the editor's opener tells a failed store
        return true;
      });
  return new HttpsDecryptionPage(std::make_unique<HttpsDecryptionModel>(std::move(services)), nullptr, files);
}

}  // namespace

void Program::wireConfigEditors() {
  destinations.add(QStringLiteral("configEditor"), [this](QWidget* parent) -> QWidget* {
    auto entries = std::make_shared<RepositoryConfigEntries>(core.configs,
                                                             [this] { emit app.announcements.activeProfileChanged(); });
    auto* model = new ConfigDetailModel(*entries, *routingConfigs, destinations.argument());
    QObject::connect(model, &ConfigDetailModel::closeRequested, [this] { routingModel->reload(); });
    auto* page = new ConfigEditorPage(
        *model,
        builtSectionEditors([&store = app.store] { return libraryScriptNames(store); },
                            [&core = core, files = app.fileDialogs](SectionBinding<HTTPSDecryption> section) {
                              return decryptionEditor(core, files, section);
                            }),
        parent);
    model->setParent(page);
    QObject::connect(page, &QObject::destroyed, [entries] {});
    return page;
  });
}

// Each change of these sections is stored at once (and a running tunnel
// reloads).
void Program::wireConfigSections() {
  auto activeSection = [this](QWidget* parent, auto make) -> QWidget* {
    auto entries = std::make_shared<RepositoryConfigEntries>(core.configs,
                                                             [this] { emit app.announcements.activeProfileChanged(); });
    auto* sections = new ActiveEntrySections(*entries, routingConfigs->activeID(), app.toasts.get());
    QWidget* page = sections->isValid()
                        ? make(*sections, parent)
                        : new EmptyStateView(QStringLiteral("doc.text"), QObject::tr("No active configuration"),
                                             QObject::tr("Select or create a configuration first."), {}, {}, parent);
    sections->setParent(page);
    QObject::connect(page, &QObject::destroyed, [entries] {});
    return page;
  };
  destinations.add(QStringLiteral("hosts"), [activeSection](QWidget* parent) {
    return activeSection(parent, [](ActiveEntrySections& s, QWidget* p) {
      return makeHostsEditorPage(s.binding(&AppConfiguration::hosts), p);
    });
  });
  destinations.add(QStringLiteral("urlRewrites"), [activeSection](QWidget* parent) {
    return activeSection(parent, [](ActiveEntrySections& s, QWidget* p) {
      return makeURLRewriteEditorPage(s.binding(&AppConfiguration::urlRewrites), p);
    });
  });
  destinations.add(QStringLiteral("dnsNetwork"), [activeSection](QWidget* parent) {
    return activeSection(parent, [](ActiveEntrySections& s, QWidget* p) {
      return makeGeneralSettingsPage(s.binding(&AppConfiguration::general), p);
    });
  });
  destinations.add(QStringLiteral("headerRewrites"), [activeSection](QWidget* parent) {
    return activeSection(parent, [](ActiveEntrySections& s, QWidget* p) {
      return makeHeaderRewriteEditorPage(s.binding(&AppConfiguration::headerRewrites), p);
    });
  });
  destinations.add(QStringLiteral("bodyRewrites"), [activeSection](QWidget* parent) {
    return activeSection(parent, [](ActiveEntrySections& s, QWidget* p) {
      return makeBodyRewriteEditorPage(s.binding(&AppConfiguration::bodyRewrites), p);
    });
  });
  destinations.add(QStringLiteral("mapLocal"), [this, activeSection](QWidget* parent) {
    return activeSection(parent, [this](ActiveEntrySections& s, QWidget* p) {
      return makeMapLocalEditorPage(s.binding(&AppConfiguration::mapLocal), mapLocalFolder(app.store), p);
    });
  });
  destinations.add(QStringLiteral("scripts"), [this, activeSection](QWidget* parent) {
    return activeSection(parent, [this](ActiveEntrySections& s, QWidget* p) {
      return makeFilterEditorPage(s.binding(&AppConfiguration::filters),
                                  [this] { return libraryScriptNames(app.store); }, p,
                                  [this] { destinations.open(QStringLiteral("scriptLibrary")); });
    });
  });
}

}  // namespace vindle::app
