#include "app/profiles/profile_dns_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

ProfileDnsPage::ProfileDnsPage(QUuid profileID, ProfileService& service, QWidget* parent)
    : QWidget(parent), model_(service, profileID) {
  setObjectName(QStringLiteral("profileDnsPage"));
  setWindowTitle(tr("DNS"));
  column_ = scrolledColumn(this);
  rebuild();
  refreshOnShow(this, [this] {
    model_.load();
    rebuild();
  });
}

void ProfileDnsPage::rebuild() {
  clearLayout(column_);
  QWidget* content = column_->parentWidget();
  column_->addWidget(pageTitle(tr("DNS"), content));

  if (!model_.loaded()) {
    auto* busy = new QProgressBar(content);
    busy->setRange(0, 0);
    column_->addWidget(busy);
    column_->addStretch(1);
    return;
  }
  if (!model_.hasSection()) {
    auto* empty = new EmptyStateView(
        QStringLiteral("network.slash"), tr("No DNS block"),
        tr("This configuration doesn't define a dns: section, so Vindle's own DNS settings apply."),
        std::nullopt, {}, content);
    empty->setObjectName(QStringLiteral("noDnsBlock"));
    column_->addWidget(empty, 1);
    return;
  }

  const QColor brand = palette::brandPrimary(currentScheme());
  for (const auto& section : model_.sections()) {
    column_->addSpacing(spacing::s);
    if (section.kind == ProfileDnsSection::Kind::note) {
      auto* note = secondaryText(section.rows.front().title, content);
      note->setObjectName(QStringLiteral("dnsNote"));
      column_->addWidget(note);
      continue;
    }
    column_->addWidget(sectionCaption(section.header, content));
    for (const auto& row : section.rows) {
      QWidget* line = nullptr;
      switch (section.kind) {
        case ProfileDnsSection::Kind::values:
          line = new ValueRow(row.title, row.value,
                              row.symbol.isEmpty() ? std::nullopt : std::optional<QString>(row.symbol), content);
          break;
        case ProfileDnsSection::Kind::servers: {
          line = new QWidget(content);
          auto* layout = new QHBoxLayout(line);
          layout->setContentsMargins(0, spacing::xxs, 0, spacing::xxs);
          auto* text = new QLabel(row.title, line);
          text->setFont(typography(TextStyle::captionMono));
          text->setTextInteractionFlags(Qt::TextSelectableByMouse);
          layout->addWidget(text, 1);
          if (row.transport) layout->addWidget(new Pill(*row.transport, brand, false, line));
          line->setAccessibleName(row.transport ? row.title + QStringLiteral(", ") + *row.transport : row.title);
          break;
        }
        case ProfileDnsSection::Kind::filter: {
          auto* text = new QLabel(row.title, content);
          text->setFont(typography(TextStyle::caption));
          line = text;
          break;
        }
        case ProfileDnsSection::Kind::note: break;
      }
      if (!line) continue;
      line->setObjectName(QStringLiteral("dnsRow.") + row.title);
      column_->addWidget(line);
    }
  }
  column_->addStretch(1);
}

}  // namespace vindle::app
