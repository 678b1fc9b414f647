#include "app/shield/privacy_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

struct Point {
  const char* icon;
  QColor tint;
  const char* title;
  const char* text;
};

}  // namespace

PrivacyTransparencyPage::PrivacyTransparencyPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("privacyTransparencyPage"));
  auto* outer = bareColumn(this);
  QScrollArea* area = framelessScrollArea(this);
  outer->addWidget(area);
  auto* body = new QWidget;
  auto* centre = bareLine(body);
  auto* column = new QWidget(body);
  column->setMaximumWidth(640);  // margins included; centred in a wider window
  centre->addStretch(1);
  centre->addWidget(column, 100);
  centre->addStretch(1);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
  layout->setSpacing(spacing::xl);

  auto* header = new QVBoxLayout;
  header->setSpacing(spacing::s);
  auto* symbol = new QLabel(column);
  symbol->setPixmap(symbolIcon(QStringLiteral("hand.raised"), palette::brandBlue(), 40).pixmap(40, 40));
  header->addWidget(symbol);
  auto* title = new QLabel(tr("Private by design"), column);
  scaleFont(title, 2, QFont::Bold);
  header->addWidget(title);
  header->addWidget(secondaryLabel(tr("A plain-language look at how Vindle Proxy handles your data."), 1.0, column));
  layout->addLayout(header);

  const Point points[] = {
      {"desktopcomputer", QColor(28, 164, 232), QT_TR_NOOP("Runs on your computer"),
       "Your servers, rules, and settings live only on this computer and in a sync folder you choose. There are no "
       "Vindle Proxy accounts and no sign-in."},
      {"eye.slash", QColor(16, 185, 129), QT_TR_NOOP("We don't log your traffic"),
       "Vindle Proxy does not record the sites you visit or the contents of your connections. Diagnostics stay on "
       "your computer unless you choose to export them."},
      {"lock.shield", QColor(107, 79, 176), QT_TR_NOOP("Protects unsecured Wi\u2011Fi"),
       "On public or untrusted networks, your traffic is carried inside an encrypted tunnel so others on the network "
       "can't read it."},
      {"eye", QColor(245, 158, 11), QT_TR_NOOP("What a proxy can see"),
       "Any proxy or VPN \u2014 including servers you add \u2014 can technically observe the destinations you connect "
       "to. Only use servers you trust."},
      {"hand.raised", QColor(56, 189, 248), QT_TR_NOOP("You're in control"),
       "You choose which server to use, what to route, and what to keep. You can delete your data at any time from "
       "the Data & Privacy page."},
  };
  for (const Point& point : points) {
    auto* row = new QWidget(column);
    row->setObjectName(QStringLiteral("privacyPoint"));
    auto* rowLayout = bareLine(row, spacing::l);
    auto* icon = new QLabel(row);
    icon->setFixedWidth(34);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    icon->setPixmap(symbolIcon(QString::fromLatin1(point.icon), point.tint, 24).pixmap(24, 24));
    rowLayout->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(spacing::xs);
    auto* pointTitle = new QLabel(tr(point.title), row);
    setDemiBold(pointTitle);
    texts->addWidget(pointTitle);
    texts->addWidget(secondaryLabel(QString::fromUtf8(point.text), 0.95, row));
    rowLayout->addLayout(texts, 1);
    row->setAccessibleName(tr(point.title) + QStringLiteral(". ") + QString::fromUtf8(point.text));
    layout->addWidget(row);
  }
  auto* closing = secondaryLabel(tr("Transparency matters more than marketing. If anything here is unclear, contact us "
                                   "\u2014 we'd rather explain than obscure."),
                                0.85, column);
  closing->setContentsMargins(0, spacing::m, 0, 0);
  layout->addWidget(closing);
  layout->addStretch(1);
  area->setWidget(body);
}

}  // namespace vindle::app
