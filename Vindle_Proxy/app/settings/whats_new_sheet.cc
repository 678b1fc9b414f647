#include "app/settings/whats_new_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

WhatsNewSheet::WhatsNewSheet(ProfileImport importProfile, QWidget* parent)
    : QDialog(parent), import_(std::move(importProfile)) {
  setObjectName(QStringLiteral("whatsNewSheet"));
  setWindowTitle(tr("What's New"));
  setMinimumWidth(520);
  const ColourScheme scheme = currentScheme();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  auto* icon = new QLabel(this);
  icon->setPixmap(symbolIcon(QStringLiteral("sparkles"), palette::brandPrimary(scheme), 88).pixmap(44, 44));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  column->addWidget(centredLabel(tr("Your configs now speak Clash"), TextStyle::title, this));
  auto* subtitle = new QLabel(tr("Bring your subscription across \u2014 groups, rules and providers included."), this);
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setWordWrap(true);
  subtitle->setStyleSheet(QStringLiteral("color:%1;").arg(palette::textSecondary(scheme).name()));
  column->addWidget(subtitle);
  struct Highlight {
    const char* icon;
    const char* title;
    const char* detail;
  } highlights[] = {
      {"doc.text.magnifyingglass", "Clash & Stash subscriptions",
       "Paste any subscription link. Proxies, policy groups, rules, providers and DNS all come across."},
      {"square.stack.3d.up", "Policy groups that work",
       "Selectors, url-test, fallback and load-balance groups, with latency testing and one-tap switching."},
      {"arrow.triangle.2.circlepath", "Remote resources",
       "Proxy providers and rule providers refresh on their own schedule and keep working offline."},
      {"list.bullet.rectangle", "Every rule, readable",
       "Browse and search the full rule list, and ask which rule a domain would actually hit."},
  };
  for (const auto& h : highlights) {
    auto* row = new QHBoxLayout;
    auto* symbol = new QLabel(this);
    symbol->setPixmap(symbolIcon(QString::fromLatin1(h.icon), palette::brandPrimary(scheme), 48).pixmap(24, 24));
    symbol->setFixedWidth(32);
    symbol->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    row->addWidget(symbol);
    auto* text = new QLabel(QStringLiteral("<b>%1</b><br><span style='color:%2'>%3</span>")
                                .arg(QString::fromLatin1(h.title), palette::textSecondary(scheme).name(),
                                     QString::fromLatin1(h.detail)),
                            this);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    column->addLayout(row);
  }
  auto* tryIt = new QPushButton(tr("Try it"), this);
  tryIt->setObjectName(QStringLiteral("tryIt"));
  tryIt->setDefault(true);
  QObject::connect(tryIt, &QPushButton::clicked, this, [this] {
    QDialog* import = buildImportDialog();
    if (!import) return;
    // Closing the import, however it ends, closes this sheet too.
    QObject::connect(import, &QDialog::finished, this, [this] { reject(); });
    import->open();
  });
  column->addWidget(tryIt);
  auto* notNow = new QPushButton(tr("Not now"), this);
  notNow->setObjectName(QStringLiteral("notNow"));
  notNow->setFlat(true);
  QObject::connect(notNow, &QPushButton::clicked, this, &QDialog::reject);
  column->addWidget(notNow, 0, Qt::AlignHCenter);
}

QDialog* WhatsNewSheet::buildImportDialog() {
  if (!import_) return nullptr;
  QDialog* dialog = import_(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  return dialog;
}

}  // namespace vindle::app
