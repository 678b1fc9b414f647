#include "app/shield/shield_pages.h"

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

namespace vindle::app {

namespace {

QString css(const QColor& colour) { return colour.name(QColor::HexArgb); }

QLabel* symbolLabel(const QString& symbol, const QColor& colour, int size, QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setFixedWidth(qMax(28, size + 4));
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(symbolIcon(symbol, colour, size).pixmap(size, size));
  return icon;
}

// A section's header: the title in the headline style and, under it, the
// blurb in the caption style.
QWidget* sectionHeader(const QString& title, const QString& blurb, QWidget* parent,
                       const std::optional<QString>& symbol = std::nullopt) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, spacing::s, 0, 0);
  layout->setSpacing(spacing::xxs);
  auto* line = new QHBoxLayout;
  line->setSpacing(spacing::s);
  if (symbol) {
    auto* icon = new QLabel(box);
    icon->setPixmap(symbolIcon(*symbol, palette::textSecondary(currentScheme()), 16).pixmap(16, 16));
    line->addWidget(icon);
  }
  line->addWidget(plainLabel(title, TextStyle::headline, palette::textPrimary(currentScheme()), box), 1);
  layout->addLayout(line);
  if (!blurb.isEmpty()) layout->addWidget(secondaryText(blurb, box));
  return box;
}

// A card of rows with thin dividers between them.
Card* rowsCard(const std::vector<QWidget*>& rows, QWidget* parent) {
  auto* content = new QWidget;
  auto* layout = bareColumn(content, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      auto* divider = new QFrame(content);
      divider->setFixedHeight(1);
      divider->setStyleSheet(QStringLiteral("background:%1;").arg(css(palette::separator(currentScheme()))));
      layout->addWidget(divider);
    }
    layout->addWidget(rows[i]);
  }
  return new Card(content, false, parent);
}

// A hub row: the symbol, the title over its subtitle, the chevron; a click
// anywhere on it opens the destination.
QWidget* chevronRow(const ShieldHubModel::Row& row, std::function<void()> action, QWidget* parent) {
  const ColourScheme scheme = currentScheme();
  auto* surface = new ClickableSurface(std::move(action), {}, parent);
  surface->setObjectName(QStringLiteral("shieldRow_") + row.destination);
  surface->setCursor(Qt::PointingHandCursor);
  surface->setAccessibleName(row.title);
  auto* layout = new QHBoxLayout(surface);
  layout->setContentsMargins(0, spacing::m, 0, spacing::m);
  layout->setSpacing(spacing::m);
  layout->addWidget(symbolLabel(row.symbol, palette::brandPrimary(scheme), 20, surface));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(spacing::xxs);
  texts->addWidget(plainLabel(row.title, TextStyle::body, palette::textPrimary(scheme), surface));
  auto* subtitle = secondaryText(row.subtitle, surface);
  subtitle->setObjectName(QStringLiteral("shieldRowSubtitle"));
  texts->addWidget(subtitle);
  layout->addLayout(texts, 1);
  layout->addWidget(symbolLabel(QStringLiteral("chevron.right"), palette::textTertiary(scheme), 14, surface));
  return surface;
}

// A rebuild of the rows keeps the page where the user scrolled it: the
// position comes back once the new rows are laid out.
void keepScrollPosition(QWidget* content) {
  QWidget* w = content;
  while (w && !qobject_cast<QScrollArea*>(w)) w = w->parentWidget();
  auto* area = qobject_cast<QScrollArea*>(w);
  if (!area) return;
  const int value = area->verticalScrollBar()->value();
  QTimer::singleShot(0, area, [area, value] { area->verticalScrollBar()->setValue(value); });
}

QString statusColour(StreamingStatus status) {
  const ColourScheme scheme = currentScheme();
  switch (status) {
    case StreamingStatus::available: return css(palette::success());
    case StreamingStatus::unavailable: return css(palette::warning());
    case StreamingStatus::blocked: return css(palette::systemRed(scheme));
    case StreamingStatus::inconclusive: break;
  }
  return css(palette::textSecondary(scheme));
}

QColor policyColour(const QString& policy) {
  if (policy == QLatin1String("Proxy")) return palette::brandBlue();
  if (policy == QLatin1String("Direct")) return palette::success();
  if (policy == QLatin1String("Reject")) return palette::danger();
  return palette::textSecondary(currentScheme());
}

}  // namespace

// -- hub ----------------------------------------------------------------------

ShieldPage::ShieldPage(ShieldHubModel& model, std::function<void(const QString& id)> open, QWidget* parent)
    : QWidget(parent), model_(model), open_(std::move(open)) {
  setObjectName(QStringLiteral("shieldPage"));
  QVBoxLayout* column = titledColumn(this, tr("Shield"), spacing::xl);
  QWidget* content = column->parentWidget();
  content->setMaximumWidth(640 + 2 * spacing::xl);
  sections_ = rebuiltBody(column, spacing::xl);
  followModel(this, model_, &ShieldPage::rebuild, &ShieldHubModel::refreshStatus);
}

void ShieldPage::rebuild() {
  clearLayout(sections_);
  QWidget* content = sections_->parentWidget();
  for (const auto& section : model_.sections()) {
    auto* box = new QWidget(content);
    auto* layout = bareColumn(box, spacing::m);
    layout->addWidget(sectionHeader(section.title, section.blurb, box));
    std::vector<QWidget*> rows;
    for (const auto& row : section.rows)
      rows.push_back(chevronRow(row, [this, id = row.destination] { if (open_) open_(id); }, box));
    layout->addWidget(rowsCard(rows, box));
    sections_->addWidget(box);
  }
}

// -- rule store -----------------------------------------------------------------

RuleStorePage::RuleStorePage(RuleStoreModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("ruleStorePage"));
  QVBoxLayout* column = titledColumn(this, tr("Rule Store"));
  QWidget* content = column->parentWidget();
  column->addWidget(secondaryText(tr("Add vetted routing rules with a click \u2014 block trackers and ads, unblock "
                                     "streaming, or keep local traffic direct. Packs merge into your active config "
                                     "and can be removed anytime."),
                                  content));
  sections_ = rebuiltBody(column, spacing::l);
  followModel(this, model_, &RuleStorePage::rebuild, &RuleStoreModel::reload);
  // Opened about one pack: a moment after the page shows, that pack's row
  // comes into view, marked.
  if (model_.focusPackID()) {
    QTimer::singleShot(350, this, [this] {
      model_.revealFocus();
      if (!model_.highlighted()) return;
      auto* row = findChild<QWidget*>(QStringLiteral("pack_") + *model_.highlighted());
      for (QWidget* w = row ? row->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
          scroll->ensureWidgetVisible(row, 0, qMax(0, (scroll->viewport()->height() - row->height()) / 2));
          break;
        }
      }
    });
  }
}

void RuleStorePage::rebuild() {
  QWidget* content = sections_->parentWidget();
  keepScrollPosition(content);
  clearLayout(sections_);
  const ColourScheme scheme = currentScheme();
  auto packRow = [&](const RuleStoreModel::Pack& pack, QWidget* parent) -> QWidget* {
    const bool installed = model_.isInstalled(pack.id);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("pack_") + pack.id);
    if (model_.highlighted() == pack.id) {
      // The pack the screen was opened about, tinted with the accent.
      row->setAttribute(Qt::WA_StyledBackground);
      row->setStyleSheet(QStringLiteral("QWidget#pack_%1{background:%2;border-radius:8px;}")
                             .arg(pack.id, css(withAlpha(palette::accent(scheme), 0.12))));
    }
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, spacing::s, 0, spacing::s);
    layout->setSpacing(spacing::m);
    layout->addWidget(symbolLabel(pack.symbol, installed ? palette::accent(scheme) : palette::textSecondary(scheme),
                                  22, row),
                      0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(plainLabel(pack.name, TextStyle::headline, palette::textPrimary(scheme), row));
    texts->addWidget(secondaryText(pack.summary, row));
    texts->addWidget(plainLabel(tr("%1 rules").arg(pack.ruleCount), TextStyle::caption, palette::textTertiary(scheme),
                                row));
    layout->addLayout(texts, 1);
    auto* button = new QPushButton(installed ? tr("Remove") : tr("Install"), row);
    button->setObjectName(QStringLiteral("packButton"));
    const QColor tint = installed ? palette::textSecondary(scheme) : palette::accent(scheme);
    button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:6px;"
                                         "padding:4px 12px;font-weight:600;}")
                              .arg(css(tint)));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, id = pack.id] { model_.togglePack(id); });
    layout->addWidget(button, 0, Qt::AlignTop);
    return row;
  };
  auto addSection = [&](QWidget* header, const std::vector<RuleStoreModel::Pack>& packs, const QString& footer) {
    auto* box = new QWidget(content);
    auto* layout = bareColumn(box, spacing::s);
    header->setParent(box);
    layout->addWidget(header);
    std::vector<QWidget*> rows;
    for (const auto& p : packs) rows.push_back(packRow(p, box));
    layout->addWidget(rowsCard(rows, box));
    if (!footer.isEmpty()) layout->addWidget(secondaryText(footer, box));
    sections_->addWidget(box);
  };
  if (auto recommended = model_.recommendedPack()) {
    auto* header = sectionHeader(model_.recommendationTitle(), {}, content, QStringLiteral("sparkles"));
    header->setObjectName(QStringLiteral("ruleStoreRecommendation"));
    addSection(header, {*recommended},
               tr("Local banking, government and streaming sites often refuse foreign addresses. This keeps them on "
                  "your own connection."));
  }
  for (const auto& category : model_.categories())
    addSection(sectionHeader(category.title, {}, content, category.symbol), category.packs, {});
}

// -- streaming presets ------------------------------------------------------------

StreamingModePage::StreamingModePage(StreamingModeModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("streamingModePage"));
  QVBoxLayout* column = titledColumn(this, tr("Streaming Mode"));
  QWidget* content = column->parentWidget();
  grid_ = new QWidget(content);
  gridLayout_ = new QGridLayout(grid_);
  gridLayout_->setContentsMargins(0, spacing::s, 0, 0);
  gridLayout_->setSpacing(spacing::m);
  column->addWidget(grid_);
  auto* footer = secondaryText(tr("Applying a service routes it through your proxy and picks the best node for its "
                                  "region when you have one. Combine multiple services freely."),
                               content, TextStyle::caption);
  footer->setAlignment(Qt::AlignHCenter);
  column->addWidget(footer);
  column->addSpacing(spacing::xl);
  column->addStretch(1);
  toast_ = new QLabel(this);
  toast_->setObjectName(QStringLiteral("streamingToast"));
  toast_->setFont(typography(TextStyle::subheadline));
  toast_->hide();
  followModel(this, model_, &StreamingModePage::rebuild, &StreamingModeModel::reload);
}

void StreamingModePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int usable = qMax(1, width() - 2 * spacing::xl);
  const int columns = qMax(1, (usable + spacing::m) / (150 + spacing::m));
  if (columns != columns_) rebuild();
  placeToast();
}

void StreamingModePage::rebuild() {
  const ColourScheme scheme = currentScheme();
  const int usable = qMax(1, width() - 2 * spacing::xl);
  columns_ = qMax(1, (usable + spacing::m) / (150 + spacing::m));
  keepScrollPosition(grid_);
  clearLayout(gridLayout_);
  int index = 0;
  for (const auto& preset : StreamingModeModel::presets()) {
    const bool applied = model_.isApplied(preset.id);
    auto* card = new ClickableSurface([this, id = preset.id] { model_.toggle(id); }, {}, grid_);
    card->setObjectName(QStringLiteral("preset_") + preset.id);
    card->setCursor(Qt::PointingHandCursor);
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#preset_%1{background:%2;border-radius:14px;}")
                            .arg(preset.id, css(withAlpha(palette::textSecondary(scheme), 0.12))));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(spacing::m, spacing::m, spacing::m, spacing::m);
    layout->setSpacing(spacing::s);
    auto* icon = new QLabel(card);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedHeight(36);
    icon->setPixmap(symbolIcon(preset.symbol, applied ? palette::accent(scheme) : palette::textSecondary(scheme), 30)
                        .pixmap(30, 30));
    layout->addWidget(icon);
    auto* name = plainLabel(preset.name, TextStyle::subheadline, palette::textPrimary(scheme), card);
    setDemiBold(name);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    auto* flag = plainLabel(preset.recommended, TextStyle::caption, palette::textSecondary(scheme), card);
    flag->setAlignment(Qt::AlignCenter);
    layout->addWidget(flag);
    auto* badge = new QLabel(applied ? tr("Applied") : tr("Apply"), card);
    badge->setObjectName(QStringLiteral("presetBadge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(typography(TextStyle::captionBold));
    badge->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:8px;padding:6px 0;")
                             .arg(css(applied ? palette::accent(scheme) : withAlpha(palette::accent(scheme), 0.12)),
                                  css(applied ? QColor(Qt::white) : palette::accent(scheme))));
    layout->addWidget(badge);
    gridLayout_->addWidget(card, index / columns_, index % columns_);
    ++index;
  }
  for (int c = 0; c < columns_; ++c) gridLayout_->setColumnStretch(c, 1);
  const auto& toast = model_.toast();
  toast_->setVisible(toast.has_value());
  if (toast) {
    toast_->setText(*toast);
    toast_->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:18px;padding:10px 16px;")
                              .arg(css(withAlpha(palette::surface(scheme), 0.96)), css(palette::textPrimary(scheme))));
    toast_->adjustSize();
    placeToast();
    toast_->raise();
  }
}

void StreamingModePage::placeToast() {
  toast_->move((width() - toast_->width()) / 2, height() - toast_->height() - spacing::xl);
}

// -- streaming check -------------------------------------------------------------

StreamingCheckPage::StreamingCheckPage(StreamingCheckModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("streamingCheckPage"));
  QVBoxLayout* column = titledColumn(this, tr("Streaming Test"));
  QWidget* content = column->parentWidget();
  const ColourScheme scheme = currentScheme();

  notConnected_ = new QWidget(content);
  notConnected_->setObjectName(QStringLiteral("streamingNotConnected"));
  auto* warning = bareLine(notConnected_);
  warning->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), palette::warning(), 18, notConnected_),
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
    layout->addWidget(symbolLabel(r.symbol, palette::textSecondary(scheme), 20, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(spacing::xxs);
    texts->addWidget(plainLabel(r.name, TextStyle::body, palette::textPrimary(scheme), row));
    if (!r.regionLine.isEmpty()) texts->addWidget(secondaryText(r.regionLine, row));
    layout->addLayout(texts, 1);
    auto* status = new QLabel(r.statusLabel, row);
    status->setObjectName(QStringLiteral("streamingStatus"));
    status->setFont(typography(TextStyle::captionBold));
    status->setStyleSheet(QStringLiteral("color:%1;").arg(statusColour(r.status)));
    layout->addWidget(status);
    rows.push_back(row);
  }
  if (!rows.empty()) resultRows_->addWidget(rowsCard(rows, box));
  results_->setVisible(!model_.results().empty());
  noResults_->setVisible(model_.showsNoResults());
}

// -- regional rules ------------------------------------------------------------------

RegionalRulesPage::RegionalRulesPage(RegionalRulesModel& model, std::function<void(const QString& url)> openUrl,
                                     QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("regionalRulesPage"));
  QVBoxLayout* column = titledColumn(this, tr("Regional Rules"));
  QWidget* content = column->parentWidget();
  auto* enabled = new ToggleRow(tr("Use Regional Rules"), model_.isEnabled(), std::nullopt, content);
  enabled->setObjectName(QStringLiteral("regionalEnabled"));
  enabled_ = enabled->toggle();
  column->addWidget(enabled);
  column->addWidget(secondaryText(tr("Per-service rule lists, fetched from a public project, send each service's "
                                     "traffic the way you choose. They take effect the next time you connect."),
                                  content));
  details_ = new QWidget(content);
  auto* details = bareColumn(details_, spacing::s);
  details->addWidget(sectionHeader(tr("Services"), {}, details_));
  auto* servicesBox = new QWidget(details_);
  serviceRows_ = bareColumn(servicesBox);
  details->addWidget(servicesBox);

  details->addWidget(sectionHeader(tr("Status"), {}, details_));
  count_ = secondaryText(QString(), details_, TextStyle::body);
  count_->setObjectName(QStringLiteral("regionalCount"));
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(new QLabel(tr("Cached Rules"), details_), 1);
  countRow->addWidget(count_);
  details->addLayout(countRow);
  update_ = addUpdateRows(details, QStringLiteral("regionalUpdate"), details_);
  result_ = secondaryText(QString(), details_);
  result_->setObjectName(QStringLiteral("regionalResult"));
  details->addWidget(result_);

  auto* add = new ActionRow(tr("Add Custom Source"), QStringLiteral("plus.circle"), false, details_);
  add->setObjectName(QStringLiteral("regionalAddCustom"));
  details->addWidget(add);

  QPushButton* source = sourceLinkButton(tr("Lists published by the blackmatrix7/ios_rule_script project"), 14, false,
                                         RegionalRulesModel::sourcePage(), std::move(openUrl), details_);
  source->setObjectName(QStringLiteral("regionalSource"));
  source->setAccessibleName(QStringLiteral("Regional Rules Source"));
  details->addWidget(source);
  column->addWidget(details_);
  column->addStretch(1);

  connect(enabled, &ToggleRow::toggled, &model_, &RegionalRulesModel::setEnabled);
  connect(update_.button, &QPushButton::clicked, &model_, &RegionalRulesModel::updateNow);
  connect(add, &ActionRow::activated, this, &RegionalRulesPage::openCustomSource);
  followModel(this, model_, &RegionalRulesPage::onChanged, &RegionalRulesModel::reload);
}

void RegionalRulesPage::onChanged() {
  const ColourScheme scheme = currentScheme();
  {
    const QSignalBlocker blocker(enabled_);
    enabled_->setChecked(model_.isEnabled());
  }
  details_->setVisible(model_.isEnabled());
  keepScrollPosition(details_);
  clearLayout(serviceRows_);
  std::vector<QWidget*> rows;
  QWidget* box = serviceRows_->parentWidget();
  const auto& services = model_.services();
  for (int i = 0; i < int(services.size()); ++i) {
    const auto& s = services[size_t(i)];
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("regional_") + s.id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    layout->setSpacing(spacing::s);
    layout->addWidget(symbolLabel(s.icon, palette::accent(scheme), 18, row));
    auto* toggle = new QCheckBox(s.name, row);
    toggle->setObjectName(QStringLiteral("regionalServiceToggle"));
    toggle->setChecked(s.enabled);
    layout->addWidget(toggle, 1);
    auto* policy = new QToolButton(row);
    policy->setObjectName(QStringLiteral("regionalPolicy"));
    policy->setText(s.policy);
    policy->setPopupMode(QToolButton::InstantPopup);
    policy->setFont(typography(TextStyle::caption));
    const QColor colour = policyColour(s.policy);
    policy->setStyleSheet(QStringLiteral("QToolButton{background:%1;color:%2;border:none;border-radius:6px;"
                                         "padding:4px 8px;}QToolButton::menu-indicator{image:none;}")
                              .arg(css(withAlpha(colour, 0.15)), css(colour)));
    auto* menu = new QMenu(policy);
    for (const QString& choice : RegionalRulesModel::policies()) {
      QAction* action = menu->addAction(choice);
      action->setCheckable(true);
      action->setChecked(choice == s.policy);
      connect(action, &QAction::triggered, this, [this, i, choice] { model_.setPolicy(i, choice); });
    }
    policy->setMenu(menu);
    layout->addWidget(policy);
    connect(toggle, &QCheckBox::toggled, this, [this, i](bool on) { model_.setServiceEnabled(i, on); });
    rows.push_back(row);
  }
  if (!rows.empty()) serviceRows_->addWidget(rowsCard(rows, box));
  count_->setText(QString::number(model_.ruleCount()));
  update_.show(model_.lastUpdated(), model_.isUpdating());
  result_->setVisible(model_.updateResult().has_value());
  if (model_.updateResult()) result_->setText(*model_.updateResult());
}

void RegionalRulesPage::openCustomSource() {
  auto* dialog = closingSheet(this, tr("Custom Source"), QStringLiteral("regionalCustomSheet"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(spacing::l, spacing::l, spacing::l, spacing::l);
  layout->addWidget(secondaryText(tr("List Address"), dialog));
  auto* field = new QLineEdit(customURL_, dialog);
  field->setObjectName(QStringLiteral("regionalCustomURL"));
  field->setPlaceholderText(QStringLiteral("https://\u2026"));
  layout->addWidget(field);
  auto* error = secondaryText(QString(), dialog);
  error->setObjectName(QStringLiteral("regionalCustomError"));
  error->setStyleSheet(QStringLiteral("color:%1;").arg(css(palette::danger())));
  error->hide();
  layout->addWidget(error);
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* addButton = buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole);
  addButton->setDefault(true);
  buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  addButton->setEnabled(!customURL_.isEmpty());
  connect(field, &QLineEdit::textChanged, dialog, [this, addButton](const QString& text) {
    customURL_ = text;
    addButton->setEnabled(!text.isEmpty());
  });
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, error] {
    if (auto refused = model_.addCustomSource(customURL_)) {
      error->setText(*refused);
      error->show();
      return;
    }
    customURL_.clear();
    dialog->accept();
  });
  dialog->resize(420, 180);
  dialog->open();
}

// -- suggestion card ---------------------------------------------------------------

RegionSuggestionCard::RegionSuggestionCard(RegionSuggestionModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("regionSuggestionCard"));
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(spacing::l, spacing::l, spacing::xl + spacing::s, spacing::l);
  layout->setSpacing(spacing::l);
  icon_ = new QLabel(this);
  icon_->setFixedSize(44, 44);
  icon_->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(spacing::xxs);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("suggestionTitle"));
  QFont bold = typography(TextStyle::body);
  bold.setWeight(QFont::DemiBold);
  title_->setFont(bold);
  title_->setTextFormat(Qt::PlainText);
  texts->addWidget(title_);
  subtitle_ = secondaryText(QString(), this);
  subtitle_->setObjectName(QStringLiteral("suggestionSubtitle"));
  subtitle_->setTextFormat(Qt::PlainText);
  texts->addWidget(subtitle_);
  layout->addLayout(texts, 1);
  layout->addWidget(symbolLabel(QStringLiteral("chevron.right"), palette::textSecondary(currentScheme()), 14, this));
  QToolButton* dismiss = symbolButton(QStringLiteral("suggestionDismiss"), QStringLiteral("xmark.circle.fill"),
                                      withAlpha(palette::textSecondary(currentScheme()), 0.6), 18, this);
  dismiss->setAccessibleName(tr("Dismiss"));
  dismiss->resize(dismiss->sizeHint());
  connect(dismiss, &QToolButton::clicked, this, [this] {
    if (offer_) model_.dismissForever(offer_->id);
  });
  dismiss_ = dismiss;
  followModel(this, model_, &RegionSuggestionCard::refresh);
}

void RegionSuggestionCard::refresh() {
  offer_ = model_.offer();
  setVisible(offer_.has_value());
  if (!offer_) return;
  const QColor brand = palette::brandPrimary(currentScheme());
  icon_->setPixmap(symbolIcon(offer_->symbol, brand, 22).pixmap(22, 22));
  title_->setText(offer_->title);
  subtitle_->setText(model_.cardSubtitle(*offer_));
  setAccessibleName(offer_->title);
  setAccessibleDescription(offer_->summary);
}

void RegionSuggestionCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  dismiss_->move(width() - dismiss_->sizeHint().width() - spacing::xs, spacing::xs);
  dismiss_->raise();
}

void RegionSuggestionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor brand = palette::brandPrimary(currentScheme());
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(withAlpha(brand, 0.45), 1));
  painter.setBrush(withAlpha(brand, 0.10));
  painter.drawRoundedRect(box, 16, 16);
  // The symbol's disc.
  const QRect disc = icon_->geometry();
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(brand, 0.20));
  painter.drawEllipse(disc);
}

void RegionSuggestionCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) openDetail();
  QWidget::mouseReleaseEvent(event);
}

void RegionSuggestionCard::openDetail() {
  if (!offer_) return;
  auto* sheet = new RegionSuggestionSheet(model_, *offer_, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

RegionSuggestionSheet::RegionSuggestionSheet(RegionSuggestionModel& model, const RegionSuggestionModel::Offer& offer,
                                             QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("regionSuggestionSheet"));
  setWindowTitle(tr("Suggested for You"));
  setFixedSize(520, 460);
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* column = scrolledColumn(this, spacing::xl);
  QWidget* content = column->parentWidget();
  column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
  auto* header = new QHBoxLayout;
  header->setSpacing(spacing::m);
  auto* icon = new QLabel(content);
  icon->setPixmap(symbolIcon(offer.symbol, palette::brandPrimary(scheme), 34).pixmap(34, 34));
  header->addWidget(icon);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(spacing::xxs);
  heading->addWidget(plainLabel(offer.title, TextStyle::title, palette::textPrimary(scheme), content));
  if (offer.isPack)
    heading->addWidget(secondaryText(tr("Suggested for %1").arg(model.countryName()), content));
  header->addLayout(heading, 1);
  column->addLayout(header);
  auto* summary = plainLabel(offer.summary, TextStyle::body, palette::textPrimary(scheme), content);
  summary->setWordWrap(true);
  column->addWidget(summary);
  column->addWidget(secondaryText(model.acceptDescription(offer), content));
  auto* turnOn = new QPushButton(tr("Turn On"), content);
  turnOn->setObjectName(QStringLiteral("suggestionAccept"));
  turnOn->setDefault(true);
  turnOn->setFont(typography(TextStyle::headline));
  turnOn->setStyleSheet(QStringLiteral("QPushButton{color:white;border:none;border-radius:20px;padding:12px;"
                                       "background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 %1,stop:1 %2);}")
                            .arg(css(palette::brandBlue()), css(palette::brandViolet())));
  column->addWidget(turnOn);
  auto* never = new QPushButton(tr("Don\u2019t Show This Again"), content);
  never->setObjectName(QStringLiteral("suggestionNever"));
  never->setFlat(true);
  never->setFont(typography(TextStyle::caption));
  column->addWidget(never);
  column->addStretch(1);
  auto* close = new QDialogButtonBox(this);
  close->addButton(tr("Close"), QDialogButtonBox::RejectRole);
  close->setContentsMargins(spacing::l, 0, spacing::l, spacing::l);
  layout()->addWidget(close);
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(turnOn, &QPushButton::clicked, this, [this, &model, offer] {
    model.accept(offer);
    accept();
  });
  connect(never, &QPushButton::clicked, this, [this, &model, id = offer.id] {
    model.dismissForever(id);
    accept();
  });
}

}  // namespace vindle::app
