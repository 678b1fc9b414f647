#include "app/providers/provider_directory_page.h"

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

// ---- Directory -------------------------------------------------------------

ProviderDirectoryPage::ProviderDirectoryPage(std::vector<providers::Provider> providers,
                                             std::function<void(const providers::Provider&)> open, QWidget* parent)
    : QWidget(parent), providers_(std::move(providers)), open_(std::move(open)) {
  setObjectName(QStringLiteral("providerDirectoryPage"));
  setWindowTitle(tr("Supported Providers"));
  setMinimumSize(420, 480);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(spacing::m, spacing::m, spacing::m, 0);
  outer->addWidget(pageTitle(tr("Supported Providers"), this));
  search_ = searchField(QStringLiteral("providerSearch"), tr("Search providers"), this);
  outer->addWidget(search_);
  auto* body = new QWidget(this);
  outer->addWidget(body, 1);
  column_ = scrolledColumn(body);
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  rebuild();
}

void ProviderDirectoryPage::setQuery(const QString& query) { search_->setText(query); }

void ProviderDirectoryPage::rebuild() {
  clearLayout(column_);
  QWidget* content = column_->parentWidget();
  const auto listing = providerDirectoryListing(providers_, search_->text());
  if (listing.emptyText) {
    column_->addWidget(secondaryText(*listing.emptyText, content, TextStyle::body));
  }
  for (const auto& section : listing.sections) {
    addSectionCaption(column_, section.header, content);
    auto* card = new QWidget;
    auto* rows = new QVBoxLayout(card);
    for (const auto& provider : section.providers) {
      auto* row = new ClickableSurface([this, provider] { open_(provider); }, {}, card);
      row->setObjectName(QStringLiteral("provider.") + QString::fromStdString(provider.id));
      row->setAccessibleName(providerAccessibleLabel(provider));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, spacing::xxs, 0, spacing::xxs);
      line->setSpacing(12);
      line->addWidget(new ProviderLogo(provider, 44, row));
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      auto* nameLine = new QHBoxLayout;
      nameLine->setSpacing(6);
      nameLine->addWidget(new QLabel(QString::fromStdString(provider.name), row));
      if (providers::supportsOneTap(provider)) nameLine->addWidget(new Badge(tr("1-tap"), palette::success(), row));
      nameLine->addStretch(1);
      texts->addLayout(nameLine);
      auto* summary = secondaryText(providerWords(provider).summary, row, TextStyle::caption);
      summary->setWordWrap(true);
      texts->addWidget(summary);
      line->addLayout(texts, 1);
      auto* chevron = new QLabel(row);
      chevron->setPixmap(symbolIcon(QStringLiteral("chevron.right"), palette::textTertiary(currentScheme()), 12).pixmap(12, 12));
      line->addWidget(chevron);
      rows->addWidget(row);
    }
    column_->addWidget(new Card(card, false));
    if (!section.footer.isEmpty()) {
      auto* footer = secondaryText(section.footer, content, TextStyle::caption);
      footer->setWordWrap(true);
      column_->addWidget(footer);
    }
  }
  column_->addStretch(1);
}
}  // namespace vindle::app
