#include "app/inspection/data_insights_page.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <QButtonGroup>
#include <QFrame>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

namespace {

// The share bar of a usage row: the row's part of the total, never below
// 4 px.
class ShareBar final : public QWidget {
 public:
  ShareBar(double share, QWidget* parent) : QWidget(parent), share_(share) { setFixedHeight(5); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColourScheme scheme = currentScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(palette::textPrimary(scheme), 0.1));
    p.drawRoundedRect(rect(), 2.5, 2.5);
    p.setBrush(accent(scheme));
    p.drawRoundedRect(QRectF(0, 0, std::max(4.0, width() * share_), height()), 2.5, 2.5);
  }

 private:
  double share_;
};


}  // namespace

DataInsightsPage::DataInsightsPage(std::unique_ptr<DataInsightsModel> model, QWidget* parent)
    : SectionedPage(QStringLiteral("dataInsightsPage"), parent), model_(std::move(model)) {
  setWindowTitle(tr("Data Insights"));
  picker_ = new QWidget(this);
  picker_->setObjectName(QStringLiteral("windowPicker"));
  auto* segments = bareLine(picker_, 0);
  auto* group = new QButtonGroup(picker_);
  for (auto window :
       {DataInsightsModel::Window::day, DataInsightsModel::Window::week, DataInsightsModel::Window::month}) {
    auto* button = new QPushButton(DataInsightsModel::label(window), picker_);
    button->setCheckable(true);
    button->setChecked(window == model_->window());
    group->addButton(button);
    segments->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, model_.get(), [this, window] { model_->setWindow(window); });
  }
  top()->addWidget(picker_);
  followModel(this, *model_, &DataInsightsPage::rebuild, &DataInsightsModel::load);
}

void DataInsightsPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  const DataInsightsModel& m = *model_;

  QVBoxLayout* total = addSection(tr("Total Data"));
  auto* totals = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->setSpacing(2);
  QLabel* sum = plainLabel(DataInsightsModel::byteText(m.total()), TextStyle::title, palette::textPrimary(scheme), this);
  sum->setObjectName(QStringLiteral("totalData"));
  left->addWidget(sum);
  left->addWidget(plainLabel(m.servicesLine(), TextStyle::caption, textSecondary(scheme), this));
  totals->addLayout(left);
  totals->addStretch(1);
  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  for (auto [text, colour] : {std::pair{QStringLiteral("\u2191 ") + DataInsightsModel::byteText(m.totalUp()), brandBlue()},
                              std::pair{QStringLiteral("\u2193 ") + DataInsightsModel::byteText(m.totalDown()), success()}}) {
    QLabel* l = plainLabel(text, TextStyle::captionBold, colour, this);
    l->setAlignment(Qt::AlignRight);
    right->addWidget(l);
  }
  totals->addLayout(right);
  total->addLayout(totals);

  QVBoxLayout* speed = addSection(tr("Speed"));
  auto* columns = new QHBoxLayout;
  auto figure = [&](std::int64_t bytes, const QString& name) {
    auto* v = new QVBoxLayout;
    v->setSpacing(2);
    QLabel* value = plainLabel(DataInsightsModel::byteText(bytes) + QStringLiteral("/s"), TextStyle::headline,
                          palette::textPrimary(scheme), this);
    value->setAlignment(Qt::AlignCenter);
    QLabel* caption = plainLabel(name, TextStyle::caption, textSecondary(scheme), this);
    caption->setAlignment(Qt::AlignCenter);
    v->addWidget(value);
    v->addWidget(caption);
    columns->addLayout(v, 1);
  };
  figure(m.peakPerSecond(), tr("Peak"));
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  columns->addWidget(divider);
  figure(m.averagePerSecond(), tr("Average"));
  speed->addLayout(columns);

  QVBoxLayout* services = addSection(tr("Top Services"));
  if (m.usage().empty()) {
    QLabel* empty = plainLabel(tr("No data collected for this window yet."), TextStyle::caption, textSecondary(scheme), this);
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(0, 16, 0, 16);
    services->addWidget(empty);
    return;
  }
  for (const DomainUsageEntry& row : m.usage()) {
    QWidget* item = nullptr;
    QVBoxLayout* v = listRowColumn(QStringLiteral("usageRow"), 6, this, &item);
    QLabel* domain = plainLabel(row.domain, TextStyle::subheadline, palette::textPrimary(scheme), item);
    addSpreadLine(v, domain,
                  plainLabel(DataInsightsModel::byteText(row.bytesUp + row.bytesDown), TextStyle::subheadline,
                             palette::textPrimary(scheme), item));
    v->addWidget(new ShareBar(m.share(row), item));
    QLabel* connections = plainLabel(DataInsightsModel::connectionsLine(row.connectionCount), TextStyle::caption,
                                     textSecondary(scheme), item);
    addSpreadLine(v, connections,
                  plainLabel(QString::number(DataInsightsModel::sharePercent(m.share(row))) + QStringLiteral("%"),
                             TextStyle::caption, textSecondary(scheme), item));
    services->addWidget(item);
  }
}

}  // namespace vindle::app
