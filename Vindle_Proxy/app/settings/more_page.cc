#include "app/settings/more_page.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "app/platform/file_dialogs.h"
#include "app/settings/data_home_page.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app/shell/widget_places.h"
#include "app_models/shell/app_notifications.h"
#include "app_models/shell/services.h"
#include "support/files.h"
#include "app/settings/more_parts.h"
#include "app/settings/server_data_actions.h"

namespace vindle::app {

namespace {

void coloured(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

QLabel* symbolLabel(const QString& symbol, const QColor& colour, QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setFixedWidth(24);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(symbolIcon(symbol, colour, 18).pixmap(18, 18));
  return icon;
}

// One row of the hub: a symbol in a 24 px column, the title with its
// subtitle under it, and a trailing value, switch or chevron. A click
// anywhere on it is its action.
class HubRow final : public QWidget {
 public:
  HubRow(const MoreRow& row, bool busy, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("row_") + row.id);
    const ColourScheme scheme = currentScheme();
    const bool destructive = row.kind == MoreRowKind::destructive;
    const bool permission = row.kind == MoreRowKind::permission;
    const QColor tint = destructive ? palette::danger() : permission ? permissionColour(row.permission, scheme)
                                                                     : palette::accent(scheme);
    // A permission row acts only when it has a fix to run.
    if (row.kind != MoreRowKind::text && (!permission || !row.value.isEmpty())) setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(spacing::m, spacing::s, spacing::m, spacing::s);
    layout->setSpacing(spacing::m);
    layout->addWidget(symbolLabel(row.symbol, tint, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(spacing::xxs);
    auto* title = new QLabel(row.title, this);
    title->setObjectName(QStringLiteral("rowTitle"));
    if (destructive) coloured(title, palette::danger());
    texts->addWidget(title);
    if (!row.subtitle.isEmpty()) {
      auto* subtitle = new QLabel(row.subtitle, this);
      subtitle->setObjectName(QStringLiteral("rowSubtitle"));
      subtitle->setWordWrap(true);
      scaleFont(subtitle, 0.9);
      coloured(subtitle, palette::textSecondary(scheme));
      texts->addWidget(subtitle);
    }
    if (!row.command.isEmpty()) texts->addWidget(commandLabel(row.command, QStringLiteral("rowCommand"), this));
    layout->addLayout(texts, 1);
    if (row.kind == MoreRowKind::toggle) {
      toggle_ = new QCheckBox(this);
      toggle_->setObjectName(QStringLiteral("rowToggle"));
      toggle_->setChecked(row.on);
      toggle_->setFocusPolicy(Qt::StrongFocus);
      layout->addWidget(toggle_);
    } else if (busy) {
      auto* progress = new QLabel(QStringLiteral("\u2026"), this);
      coloured(progress, palette::textSecondary(scheme));
      layout->addWidget(progress);
    } else if (permission && row.value.isEmpty()) {
      if (row.permission == PermissionState::granted) {
        layout->addWidget(symbolLabel(QStringLiteral("checkmark.circle"), palette::success(), this));
      }
    } else if (!row.value.isEmpty()) {
      auto* value = new QLabel(row.value, this);
      value->setObjectName(QStringLiteral("rowValue"));
      if (permission) {
        scaleFont(value, 0.9, QFont::DemiBold);
        coloured(value, tint);
      } else {
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        coloured(value, palette::textSecondary(scheme));
      }
      layout->addWidget(value);
    }
    if (row.chevron && row.kind != MoreRowKind::toggle && !busy) {
      layout->addWidget(symbolLabel(QStringLiteral("chevron.right"), palette::textTertiary(scheme), this));
    }
  }
  QCheckBox* toggle() const { return toggle_; }
  std::function<void()> onActivated;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint()) && onActivated) onActivated();
    QWidget::mouseReleaseEvent(event);
  }

 private:
  QCheckBox* toggle_ = nullptr;
};

}  // namespace

QColor permissionColour(PermissionState state, ColourScheme scheme) {
  switch (state) {
    case PermissionState::granted: return palette::success();
    case PermissionState::denied: return palette::warning();
    case PermissionState::notDetermined: return palette::accent(scheme);
    case PermissionState::unavailable: break;
  }
  return palette::textTertiary(scheme);
}

MorePage::MorePage(MorePageServices services, std::set<MoreGroup> groups, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("morePage"));
  model_ = new MoreScreenModel(services_.model, std::move(groups), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, 0);
  layout->setSpacing(spacing::m);
  auto* title = new QLabel(model_->title(), this);
  title->setObjectName(QStringLiteral("moreTitle"));
  scaleFont(title, 1.6, QFont::DemiBold);
  layout->addWidget(title);
  search_ = searchField(QStringLiteral("moreSearch"), tr("Search settings"), this);
  search_->addAction(symbolIcon(QStringLiteral("magnifyingglass"), palette::textSecondary(currentScheme()), 16),
                     QLineEdit::LeadingPosition);
  layout->addWidget(search_);
  stack_ = new QStackedWidget(this);
  listArea_ = framelessScrollArea(stack_);
  resultsArea_ = framelessScrollArea(stack_);
  resultsArea_->setObjectName(QStringLiteral("moreResults"));
  stack_->addWidget(listArea_);
  stack_->addWidget(resultsArea_);
  layout->addWidget(stack_, 1);

  QObject::connect(search_, &QLineEdit::textChanged, model_, &MoreScreenModel::setSearchText);
  QObject::connect(model_, &MoreScreenModel::changed, this, [this] {
    if (search_->text() != model_->searchText()) search_->setText(model_->searchText());
    rebuild();
  });
  QObject::connect(model_, &MoreScreenModel::openRequested, this, [this](const QString& id) {
    if (services_.open) services_.open(id);
  });
  QObject::connect(model_, &MoreScreenModel::openItemRequested, this, [this](const QString& id, const QString& item) {
    if (services_.openItem) services_.openItem(id, item);
    else if (services_.open) services_.open(id);
  });
  QObject::connect(model_, &MoreScreenModel::rowFocusRequested, this, &MorePage::showRow);
  QObject::connect(model_, &MoreScreenModel::linkRequested, this, [this](const QString& url) {
    if (services_.openUrl) services_.openUrl(url);
  });
  new ServerDataActions(*model_, services_.clipboard, services_.files, this);
  if (services_.notifications) {
    QObject::connect(services_.notifications, &AppNotifications::tunnelSettingsChanged, model_,
                     &MoreScreenModel::refreshIPv6);
  }
  if (printsHub()) {
    // Printed once a click there reaches the row, and again when it moves.
    auto* where = new QTimer(this);
    QObject::connect(where, &QTimer::timeout, this, &MorePage::printRowPlaces);
    where->start(500);
  }
  rebuild();
}

void MorePage::printRowPlaces() {
  if (!isVisible() || !list_) return;
  QWidget* top = window();
  // "hub: WHAT X Y in window ID" while the centre of `widget` takes a click,
  // "hub: out of view WHAT" once it no longer does.
  auto place = [&](const QString& what, QWidget* widget) {
    const QPoint centre = widget->mapTo(top, widget->rect().center());
    QWidget* hit = top->childAt(centre);
    if (!hit || (hit != widget && !widget->isAncestorOf(hit))) {
      if (printedPlaces_.erase(what) > 0) printRunLine(QStringLiteral("hub: out of view ") + what);
      return;
    }
    print(what, QStringLiteral("hub: %1 %2 %3 in window %4")
                    .arg(what)
                    .arg(centre.x())
                    .arg(centre.y())
                    .arg(static_cast<unsigned long long>(top->winId())));
  };
  place(QStringLiteral("search"), search_);
  const bool listing = stack_->currentIndex() == 0;
  QWidget* shown = listing ? list_ : results_;
  if (!shown) return;
  int results = 0;
  for (QWidget* row : shown->findChildren<QWidget*>()) {
    const QString name = row->objectName();
    if (!name.startsWith(QLatin1String("row_")) || !row->isVisible()) continue;
    const QString id = name.mid(4);
    results += listing ? 0 : 1;
    place((listing ? QStringLiteral("row ") : QStringLiteral("result ")) + id, row);
    if (!listing) continue;
    // A switch's state and a row's tint, as each changes.
    if (auto* toggle = row->findChild<QCheckBox*>(QStringLiteral("rowToggle"))) {
      print(QStringLiteral("switch ") + id,
            QStringLiteral("hub: switch %1 %2").arg(id, toggle->isChecked() ? QStringLiteral("on") : QStringLiteral("off")));
    }
    if (row->property("highlighted").toBool()) print(QStringLiteral("tint ") + id, QStringLiteral("hub: tinted ") + id);
  }
  if (!listing && resultsPending_) {
    resultsPending_ = false;
    printRunLine(QStringLiteral("hub: results listed ") + QString::number(results) + QStringLiteral(" for ") +
                 model_->searchText());
  }
}

void MorePage::print(const QString& key, const QString& line) {
  if (printedPlaces_[key] == line) return;
  printedPlaces_[key] = line;
  printRunLine(line);
}

void MorePage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A screen pushed over the hub, or another tab; "hub: shown" when it is back.
  if (printsHub() && !event->spontaneous()) printRunLine(QStringLiteral("hub: hidden"));
}

void MorePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (printsHub() && !event->spontaneous()) printRunLine(QStringLiteral("hub: shown"));
  model_->refreshIPv6();
  model_->refreshPermissions();
  rebuild();
  if (!focusPending_.isEmpty()) showPendingRow();
}

void MorePage::showRow(const QString& id) {
  // After the result's screen had its turn: a screen pushed over the hub
  // leaves the row to be shown when the person comes back.
  focusPending_ = id;
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) showPendingRow();
  });
}

void MorePage::showPendingRow() {
  const QString id = std::exchange(focusPending_, QString());
  QWidget* row = list_ && !id.isEmpty() ? list_->findChild<QWidget*>(QStringLiteral("row_") + id) : nullptr;
  if (!row) return;
  // Once the new list has its size (its layout settles first).
  QTimer::singleShot(0, row, [this, row] { listArea_->ensureWidgetVisible(row, 0, spacing::xl); });
  // A brief tint marks where the setting lives; the next rebuild drops it.
  row->setProperty("highlighted", true);
  row->setAutoFillBackground(true);
  QPalette tinted = row->palette();
  tinted.setColor(QPalette::Window, withAlpha(palette::accent(currentScheme()), 0.16));
  row->setPalette(tinted);
  QTimer::singleShot(kRowHighlightMs, row, [row] {
    row->setProperty("highlighted", false);
    row->setAutoFillBackground(false);
  });
}

QWidget* MorePage::rowWidget(const QString& id) const {
  QWidget* shown = stack_->currentIndex() == 0 ? list_ : results_;
  return shown ? shown->findChild<QWidget*>(QStringLiteral("row_") + id) : nullptr;
}

QWidget* MorePage::makeRow(const MoreRow& row, QWidget* parent) {
  const bool busy = row.id == QLatin1String("connectivityTest") && model_->testingConnectivity();
  auto* widget = new HubRow(row, busy, parent);
  const QString id = row.id;
  if (QCheckBox* toggle = widget->toggle()) {
    QObject::connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) {
      if (id == QLatin1String("ipv6")) {
        QMetaObject::invokeMethod(
            this,
            [this, on] {
              if (model_->setIPv6Enabled(on) && services_.notifications) {
                emit services_.notifications->tunnelSettingsChanged();
              }
            },
            Qt::QueuedConnection);
      } else if (id == QLatin1String("overwriteOnImport")) {
        QMetaObject::invokeMethod(this, [this, on] { model_->setOverwriteServers(on); }, Qt::QueuedConnection);
      }
    });
    widget->onActivated = [toggle] { toggle->toggle(); };
  } else if (row.kind == MoreRowKind::link) {
    const QString url = row.url;
    widget->onActivated = [this, url] {
      if (services_.openUrl) services_.openUrl(url);
    };
  } else if (id == QLatin1String("syncPromo")) {
    widget->onActivated = [this] { model_->enableSyncFromPromo(services_.enableSync); };
  } else if (row.kind == MoreRowKind::permission && row.value.isEmpty()) {
    // Nothing to run: granted, or fixed by the command the row shows.
  } else if (row.kind != MoreRowKind::text) {
    // Queued: the row is rebuilt by what the action changes.
    widget->onActivated = [this, id] {
      QMetaObject::invokeMethod(this, [this, id] { model_->activate(id); }, Qt::QueuedConnection);
    };
  }
  return widget;
}

void MorePage::rebuild() {
  stack_->setCurrentIndex(model_->searching() ? 1 : 0);
  if (model_->searching()) {
    rebuildResults();
    return;
  }
  const int scrolled = listArea_->verticalScrollBar() ? listArea_->verticalScrollBar()->value() : 0;
  list_ = new QWidget;
  list_->setObjectName(QStringLiteral("moreList"));
  auto* layout = new QVBoxLayout(list_);
  layout->setContentsMargins(0, 0, spacing::s, spacing::xl);
  layout->setSpacing(spacing::s);
  const auto sections = model_->sections();
  if (sections.empty()) {
    // Nothing to set here (the account needs nothing on this desktop).
    auto* none = hubSectionLabel(tr("There are no accounts in Vindle Proxy: your library stays on this computer and in "
                                 "the sync folder you choose."),
                              1.0, false, list_);
    none->setObjectName(QStringLiteral("noSections"));
    layout->addWidget(none);
  }
  for (const MoreSection& section : sections) {
    auto* box = new QWidget(list_);
    box->setObjectName(QStringLiteral("section_") + section.id);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, spacing::s, 0, 0);
    boxLayout->setSpacing(spacing::xs);
    if (!section.header.isEmpty()) {
      boxLayout->addWidget(hubSectionLabel(section.header.toUpper(), 0.85, true, box));
    }
    if (!section.rows.empty()) {
      auto* rows = new QWidget;
      auto* rowsLayout = bareColumn(rows, 0);
      for (const MoreRow& row : section.rows) {
        if (row.id == QLatin1String("syncPromo")) {
          auto* dismiss = new QPushButton(tr("Dismiss"), rows);
          dismiss->setObjectName(QStringLiteral("promoDismiss"));
          dismiss->setFlat(true);
          QObject::connect(dismiss, &QPushButton::clicked, model_, &MoreScreenModel::dismissPromo);
          auto* turnOn = new QPushButton(row.value, rows);
          turnOn->setObjectName(QStringLiteral("promoTurnOn"));
          turnOn->setDefault(true);
          QObject::connect(turnOn, &QPushButton::clicked, this,
                           [this] { model_->enableSyncFromPromo(services_.enableSync); });
          MoreRow text = row;
          text.value.clear();
          text.kind = MoreRowKind::text;
          rowsLayout->addWidget(makeRow(text, rows));
          auto* buttons = new QHBoxLayout;
          buttons->addStretch(1);
          buttons->addWidget(dismiss);
          buttons->addWidget(turnOn);
          rowsLayout->addLayout(buttons);
          continue;
        }
        rowsLayout->addWidget(makeRow(row, rows));
      }
      auto* card = new Card(rows, false, box);
      boxLayout->addWidget(card);
    }
    if (!section.footer.isEmpty()) {
      boxLayout->addWidget(hubSectionLabel(section.footer, 0.85, false, box));
    }
    layout->addWidget(box);
  }
  layout->addStretch(1);
  listArea_->setWidget(list_);  // the old list goes
  if (listArea_->verticalScrollBar()) listArea_->verticalScrollBar()->setValue(scrolled);
}

void MorePage::rebuildResults() {
  results_ = new QWidget;
  auto* layout = new QVBoxLayout(results_);
  layout->setContentsMargins(0, 0, spacing::s, spacing::xl);
  layout->setSpacing(spacing::xs);
  const auto found = model_->searchResults();
  if (found.empty()) {
    auto* empty = new QWidget(results_);
    empty->setObjectName(QStringLiteral("noResults"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(0, spacing::xl, 0, spacing::xl);
    emptyLayout->setSpacing(spacing::m);
    auto* icon = new QLabel(empty);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolIcon(QStringLiteral("magnifyingglass"), palette::textSecondary(currentScheme()), 40)
                        .pixmap(40, 40));
    emptyLayout->addWidget(icon);
    auto* text = hubSectionLabel(tr("No settings match \u201c%1\u201d.").arg(model_->searchText()), 1.0, false, empty);
    text->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(text);
    layout->addWidget(empty);
  } else {
    layout->addWidget(hubSectionLabel(tr("Results").toUpper(), 0.85, true, results_));
    auto* rows = new QWidget;
    auto* rowsLayout = bareColumn(rows, 0);
    for (const MoreSearchResult& result : found) {
      MoreRow row;
      row.id = result.id;
      row.title = result.title;
      row.subtitle = result.subtitle;
      row.symbol = result.symbol;
      row.kind = result.isAction ? MoreRowKind::action : MoreRowKind::destination;
      auto* widget = static_cast<HubRow*>(makeRow(row, rows));
      widget->onActivated = [this, id = row.id] {
        QMetaObject::invokeMethod(this, [this, id] { model_->chooseResult(id); }, Qt::QueuedConnection);
      };
      rowsLayout->addWidget(widget);
    }
    layout->addWidget(new Card(rows, false, results_));
  }
  layout->addStretch(1);
  resultsArea_->setWidget(results_);
  if (printsHub()) {
    // The new list is printed whole on the next tick, then "hub: results
    // listed" closes it.
    std::erase_if(printedPlaces_, [](const auto& entry) { return entry.first.startsWith(QLatin1String("result ")); });
    resultsPending_ = true;
  }
}

}  // namespace vindle::app
