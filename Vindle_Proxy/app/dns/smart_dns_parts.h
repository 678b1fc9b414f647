#pragma once

// What the Smart DNS page and the resolver picker draw alike.

#include <QColor>
#include <QString>

#include "app/shell/rows.h"
#include "app_models/dns/local_dns_hint_model.h"
#include "app_models/dns/smart_dns_settings_model.h"

class QLabel;
class QPushButton;
class QWidget;

namespace vindle::app {

QString dnsCss(const QColor& colour);
QColor dnsSchemeColour(const QString& scheme);
// A transport badge as an inline span: the scheme's colour on its 15 % tint.
QString dnsBadgeHtml(const QString& text, const QColor& colour);
QString dnsResultHtml(const DnsTestResult& result);
QLabel* dnsCaption(const QString& text, QWidget* parent, bool secondary = true);
QLabel* dnsHeader(const QString& text, QWidget* parent);
QPushButton* dnsLinkButton(const QString& text, const QString& symbol, QWidget* parent);


// Both DNS pages read their model again each time they are shown, and the
// local resolver's hint too once one is set (`hint` is the page's member,
// null until then).
template <class Model>
void rereadDnsOnShow(QWidget* page, Model& model, LocalDnsHintModel* const& hint) {
  refreshOnShow(page, [&model, &hint] {
    model.shown();
    if (hint) hint->refresh();
  });
}

// Shows the local resolver's hint under `above` and reads it.
void addDnsHintCard(LocalDnsHintModel& hint, QWidget* above);

}  // namespace vindle::app
