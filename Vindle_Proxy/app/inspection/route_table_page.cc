#include "app/inspection/route_table_page.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

RouteTablePage::RouteTablePage(std::vector<RouteEntry> routes, QWidget* parent)
    : SectionedPage(QStringLiteral("routeTablePage"), parent), routes_(std::move(routes)) {
  setWindowTitle(tr("Route Table"));
  rebuild();
}

void RouteTablePage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* rows = addSection(tr("Active Routes"), routes_.empty() ? tr("The tunnel is not running.") : QString());
  for (const RouteEntry& route : routes_) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("routeRow"));
    auto* v = bareColumn(row, 2);
    QLabel* dest = plainLabel(route.destination, TextStyle::subheadline, palette::textPrimary(scheme), row);
    dest->setFont(monospaceFont(13));
    v->addWidget(dest);
    auto* line = new QHBoxLayout;
    line->addWidget(plainLabel(tr("via ") + route.gateway, TextStyle::caption, palette::textPrimary(scheme), row), 1);
    line->addWidget(plainLabel(route.interface, TextStyle::caption, textSecondary(scheme), row));
    v->addLayout(line);
    rows->addWidget(row);
  }
}

}  // namespace vindle::app
