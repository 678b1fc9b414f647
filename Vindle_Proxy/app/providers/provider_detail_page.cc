#include "app/providers/provider_detail_page.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateTime>
#include <QClipboard>
#include <QComboBox>
#include <QCheckBox>
#include <QDesktopServices>
#include <QImage>
#include <QPixmap>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "providers/connect_link.h"
#include "app/providers/provider_logo.h"
#include "app_models/providers/provider_words.h"

namespace vindle::app {

// ---- Detail ----------------------------------------------------------------

ProviderDetailPage::ProviderDetailPage(const providers::Provider& provider, std::function<bool(const QString&)> has,
                                       std::function<void(const QString&)> open, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("providerDetailPage"));
  const QString name = QString::fromStdString(provider.name);
  setWindowTitle(name);
  setMinimumSize(420, 480);
  QVBoxLayout* column = scrolledColumn(this);
  QWidget* content = column->parentWidget();
  const ColourScheme scheme = currentScheme();
  const ProviderDetail detail = providerDetail(provider, has);

  column->addWidget(pageTitle(name, content));
  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  top->addWidget(new ProviderLogo(provider, 56, content));
  const ProviderWords words = providerWords(provider);
  auto* summary = secondaryText(words.summary, content, TextStyle::callout);
  summary->setWordWrap(true);
  top->addWidget(summary, 1);
  column->addLayout(top);

  addSectionCaption(column, name, content);
  int n = 0;
  for (const QString& line : words.steps) {
    auto* row = new QWidget(content);
    row->setAccessibleName(detail.steps[n]);
    auto* layout = bareLine(row, 12);
    auto* badge = new QLabel(QString::number(++n), row);
    badge->setFixedSize(20, 20);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(typography(TextStyle::captionBold));
    badge->setStyleSheet(QStringLiteral("background:%1;color:white;border-radius:10px;").arg(palette::brandBlue().name()));
    layout->addWidget(badge, 0, Qt::AlignTop);
    auto* text = plainLabel(line, TextStyle::callout, palette::textPrimary(scheme), row);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    column->addWidget(row);
  }

  if (detail.link) {
    column->addSpacing(spacing::s);
    auto* button = new QPushButton(symbolIcon(detail.oneTap ? QStringLiteral("bolt") : QStringLiteral("safari"),
                                              detail.oneTap ? palette::success() : palette::brandBlue(), 18),
                                   detail.linkTitle + QStringLiteral("\n") + detail.linkSubtitle, content);
    button->setObjectName(QStringLiteral("providerLink"));
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("text-align:left;"));
    const QUrl url(*detail.link);
    connect(button, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
    column->addWidget(button);
    if (detail.linkFooter) column->addWidget(secondaryText(*detail.linkFooter, content, TextStyle::caption));
  }

  if (!detail.actions.empty()) {
    column->addSpacing(spacing::s);
    auto* card = new QWidget;
    auto* rows = new QVBoxLayout(card);
    for (const auto& action : detail.actions) {
      auto* row = new ClickableSurface([open, id = action.id] { open(id); }, {}, card);
      row->setObjectName(QStringLiteral("action.") + action.id);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, spacing::xxs, 0, spacing::xxs);
      auto* icon = new QLabel(row);
      icon->setPixmap(symbolIcon(action.symbol, palette::brandPrimary(scheme), 20).pixmap(20, 20));
      line->addWidget(icon);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(plainLabel(action.title, TextStyle::body, palette::brandPrimary(scheme), row));
      texts->addWidget(secondaryText(action.subtitle, row, TextStyle::caption));
      line->addLayout(texts, 1);
      rows->addWidget(row);
    }
    column->addWidget(new Card(card, false));
    column->addWidget(secondaryText(tr("Nothing is sent anywhere until you choose to import."), content));
  }
  column->addStretch(1);
}
}  // namespace vindle::app
