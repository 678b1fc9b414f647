// Smart DNS settings, and the resolver catalogue they lead to; both say when
// the system's own resolver answers instead.

#include "app/dns/smart_dns_page.h"
#include "app/dns/resolver_picker_page.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app_models/dns/local_dns_hint_model.h"

namespace vindle::app {

void Program::wireDns() {
  destinations.add(QStringLiteral("smartDNS"), [this](QWidget* parent) -> QWidget* {
    auto* page = pageOwning<SmartDnsPage>(new SmartDnsSettingsModel(app.smartDns),
                                          [this] { destinations.open(QStringLiteral("resolverCatalogue")); }, parent);
    page->setLocalDnsHint(*new LocalDnsHintModel(app.serverStore, *app.connection, page));
    return page;
  });
  destinations.add(QStringLiteral("resolverCatalogue"), [this](QWidget* parent) -> QWidget* {
    auto* page = pageOwning<ResolverPickerPage>(new ResolverPickerModel(app.smartDns), parent);
    page->setLocalDnsHint(*new LocalDnsHintModel(app.serverStore, *app.connection, page));
    return page;
  });
}

}  // namespace vindle::app
