#include "app/shell/sectioned_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/destinations.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

SectionedPage::SectionedPage(const QString& objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
  auto* outer = bareColumn(this, 0);
  top_ = new QVBoxLayout;
  top_->setContentsMargins(spacing::l, spacing::m, spacing::l, 0);
  outer->addLayout(top_);
  QScrollArea* scroll = framelessScrollArea(this);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(spacing::l, spacing::m, spacing::l, spacing::l);
  sections_ = rebuiltBody(column, spacing::l);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
}

void SectionedPage::clearSections() {
  clearLayout(sections_);
}

QVBoxLayout* SectionedPage::addSection(const QString& header, const QString& footer) {
  const ColourScheme scheme = currentScheme();
  auto* section = new QWidget(this);
  auto* layout = bareColumn(section, spacing::xs);
  if (!header.isEmpty()) layout->addWidget(plainLabel(header, TextStyle::captionBold, textSecondary(scheme), section));
  auto* rows = new QWidget(section);
  auto* rowsLayout = bareColumn(rows, spacing::s);
  layout->addWidget(new Card(rows, false, section));
  if (!footer.isEmpty()) {
    QLabel* f = plainLabel(footer, TextStyle::caption, textSecondary(scheme), section);
    f->setWordWrap(true);
    layout->addWidget(f);
  }
  sections_->addWidget(section);
  return rowsLayout;
}

void SectionedPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) rebuild();  // colours come from the scheme
}

QVBoxLayout* SectionedPage::listRowColumn(const QString& name, int gap, QWidget* parent, QWidget** row) {
  *row = new QWidget(parent);
  (*row)->setObjectName(name);
  auto* column = new QVBoxLayout(*row);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(gap);
  return column;
}

void SectionedPage::addSpreadLine(QVBoxLayout* column, QWidget* leading, QWidget* trailing) {
  auto* line = new QHBoxLayout;
  line->addWidget(leading, 1);
  line->addWidget(trailing);
  column->addLayout(line);
}

ChevronRow* SectionedPage::destinationRow(const Destinations& destinations, const QString& id, const QString& title,
                                          const QString& symbol, QWidget* page) {
  if (!destinations.has(id)) return nullptr;
  auto* row = new ChevronRow(title, symbol, page);
  QObject::connect(row, &ChevronRow::activated, page, [&destinations, id] { destinations.open(id); });
  return row;
}

}  // namespace vindle::app
