#include "app/shield/streaming_check_page.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app/shield/shield_parts.h"

namespace vindle::app {

namespace {

QString streamingStatusColour(StreamingStatus status) {
  const ColourScheme scheme = currentScheme();
  switch (status) {
    case StreamingStatus::available: return shieldCss(palette::success());
    case StreamingStatus::unavailable: return shieldCss(palette::warning());
    case StreamingStatus::blocked: return shieldCss(palette::systemRed(scheme));
    case StreamingStatus::inconclusive: break;
  }
  return shieldCss(palette::textSecondary(scheme));
}

}  // namespace

// -- streaming check -------------------------------------------------------------

StreamingCheckPage::StreamingCheckPage(StreamingCheckModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("streamingCheckPage"));
  QVBoxLayout* column = titledColumn(this, tr("Streaming Test"));
  QWidget* content = column->parentWidget();
  const ColourScheme scheme = currentScheme();

  notConnected_ = new QWidget(content);
  notConnected_->setObjectName(QStringLiteral("streamingNotConnected"));
  auto* warning = bareLine(notConnected_);
  warning->addWidget(shieldSymbol(QStringLiteral("exclamationmark.triangle.fill"), palette::warning(), 18, notConnected_),
                     0, Qt::AlignTop);
  auto* warningTexts = new QVBoxLayout;
  warningTexts->setSpacing(spacing::xs);
  warningTexts->addWidget(plainLabel(tr("Not Connected"), TextStyle::body, palette::textPrimary(scheme), notConnected_));
  warningTexts->addWidget(secondaryText(tr("Connect first \u2014 a test run while disconnected measures your own "
                                           "internet connection, not a server."),
                                        notConnected_));
  warning->addLayout(warningTexts, 1);
  column->addWidget(notConnected_);

  auto* runRow = new QHBoxLayout;
  run_ = new QPushButton(content);
  run_->setObjectName(QStringLiteral("streamingRun"));
  run_->setIcon(symbolIcon(QStringLiteral("play.circle.fill"), palette::accent(scheme), 18));
  runRow->addWidget(run_);
  runRow->addStretch(1);
  progress_ = secondaryText(QStringLiteral("\u2026"), content);
  runRow->addWidget(progress_);
  column->addLayout(runRow);
  column->addWidget(secondaryText(tr("Checks each service over the current connection and reports whether it loads, "
                                     "is unavailable in this region, or has blocked the server."),
                                  content));

  results_ = new QWidget(content);
  results_->setObjectName(QStringLiteral("streamingResults"));
  auto* resultsLayout = new QVBoxLayout(results_);
  resultsLayout->setContentsMargins(0, spacing::m, 0, 0);
  resultsLayout->setSpacing(spacing::s);
  resultsLayout->addWidget(sectionCaption(tr("Results"), results_));
  auto* rowsBox = new QWidget(results_);
  resultRows_ = bareColumn(rowsBox);
  resultsLayout->addWidget(rowsBox);
  resultsLayout->addWidget(secondaryText(
      tr("These checks read publicly available pages from each service. Services change how they respond without "
         "notice, so a result of \u201cCouldn\u2019t tell\u201d means the check was inconclusive \u2014 not that the "
         "server is broken."),
      results_));
  column->addWidget(results_);
  noResults_ = secondaryText(tr("No results."), content, TextStyle::body);
  noResults_->setObjectName(QStringLiteral("streamingNoResults"));
  column->addWidget(noResults_);
  column->addStretch(1);

  connect(run_, &QPushButton::clicked, &model_, &StreamingCheckModel::run);
  followModel(this, model_, &StreamingCheckPage::onChanged);
}

void StreamingCheckPage::onChanged() {
  const ColourScheme scheme = currentScheme();
  notConnected_->setVisible(!model_.isConnected());
  run_->setText(model_.isRunning() ? tr("Testing\u2026") : tr("Run Test"));
  run_->setEnabled(model_.canRun());
  progress_->setVisible(model_.isRunning());
  clearLayout(resultRows_);
  std::vector<QWidget*> rows;
  QWidget* box = resultRows_->parentWidget();
  for (const auto& result : model_.results()) {
    const auto r = StreamingCheckModel::row(result);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("streamingResult_") + result.serviceID);
    row->setAccessibleName(r.name + QStringLiteral(", ") + r.statusLabel);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    layout->setSpacing(spacing::m);
    layout->addWidget(shieldSymbol(r.symbol, palette::textSecondary(scheme), 20, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(spacing::xxs);
    texts->addWidget(plainLabel(r.name, TextStyle::body, palette::textPrimary(scheme), row));
    if (!r.regionLine.isEmpty()) texts->addWidget(secondaryText(r.regionLine, row));
    layout->addLayout(texts, 1);
    auto* status = new QLabel(r.statusLabel, row);
    status->setObjectName(QStringLiteral("streamingStatus"));
    status->setFont(typography(TextStyle::captionBold));
    status->setStyleSheet(QStringLiteral("color:%1;").arg(streamingStatusColour(r.status)));
    layout->addWidget(status);
    rows.push_back(row);
  }
  if (!rows.empty()) resultRows_->addWidget(shieldRowsCard(rows, box));
  results_->setVisible(!model_.results().empty());
  noResults_->setVisible(model_.showsNoResults());
}

}  // namespace vindle::app
