#include "app/inspection/privacy_dashboard_page.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/platform/file_dialogs.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/shell/sorted_rows.h"

namespace vindle::app {

using namespace palette;

PrivacyDashboardPage::PrivacyDashboardPage(std::unique_ptr<PrivacyDashboardModel> model, QWidget* parent)
    : SectionedPage(QStringLiteral("privacyDashboardPage"), parent), model_(std::move(model)) {
  setWindowTitle(tr("Privacy Dashboard"));
  followModel(this, *model_, &PrivacyDashboardPage::rebuild, &PrivacyDashboardModel::refresh);
}

void PrivacyDashboardPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* figures = addSection(model_->header(), model_->footer());
  auto* row = new QWidget(this);
  auto* h = new QHBoxLayout(row);
  h->setSpacing(12);
  h->setContentsMargins(0, 4, 0, 4);
  auto tile = [&](const QString& symbol, const QColor& colour, const QString& value, const QString& label,
                  const QString& name) {
    auto* t = new QWidget(row);
    t->setObjectName(name);
    auto* v = new QVBoxLayout(t);
    v->setSpacing(4);
    v->addWidget(centredSymbol(symbol, colour, 28, t));
    QLabel* number = plainLabel(value, TextStyle::title, palette::textPrimary(scheme), t);
    QFont f = number->font();
    f.setBold(true);
    number->setFont(f);
    number->setAlignment(Qt::AlignCenter);
    v->addWidget(number);
    QLabel* caption = plainLabel(label, TextStyle::caption, textSecondary(scheme), t);
    caption->setAlignment(Qt::AlignCenter);
    caption->setWordWrap(true);
    v->addWidget(caption);
    h->addWidget(t, 1);
  };
  tile(QStringLiteral("hand.raised"), QColor(255, 45, 85), model_->blockedValue(), tr("Trackers & ads blocked"),
       QStringLiteral("blockedTile"));
  auto* divider = new QFrame(row);
  divider->setFrameShape(QFrame::VLine);
  h->addWidget(divider);
  tile(QStringLiteral("lock.shield"), success(), model_->encryptedValue(), tr("DNS encrypted"),
       QStringLiteral("encryptedTile"));
  figures->addWidget(row);

  QVBoxLayout* privacy = addSection(tr("Your privacy"));
  auto labelled = [&](const QString& symbol, const QColor& colour, const QString& title, const QString& detail) {
    auto* r = new QWidget(this);
    auto* rh = new QHBoxLayout(r);
    rh->setContentsMargins(0, 2, 0, 2);
    auto* icon = new QLabel(r);
    icon->setPixmap(symbolIcon(symbol, colour, 22).pixmap(22, 22));
    icon->setAlignment(Qt::AlignTop);
    rh->addWidget(icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    QLabel* t = plainLabel(title, TextStyle::subheadline, palette::textPrimary(scheme), r);
    setDemiBold(t);
    text->addWidget(t);
    text->addWidget(secondaryText(detail, r));
    rh->addLayout(text, 1);
    privacy->addWidget(r);
  };
  labelled(QStringLiteral("checkmark.shield"), success(), tr("No activity logs leave your device"),
           tr("Diagnostics stay local and are never uploaded to our servers. We keep no record of the sites you "
              "visit."));
  labelled(QStringLiteral("lock.shield"), brandBlue(), tr("Encrypted DNS"),
           tr("Enable Smart DNS to resolve more lookups over DoH and raise your encrypted share."));

  QVBoxLayout* reset = addSection();
  auto* action = new ActionRow(tr("Reset statistics"), QStringLiteral("arrow.counterclockwise"), true, this);
  action->setObjectName(QStringLiteral("resetStatistics"));
  QObject::connect(action, &ActionRow::activated, model_.get(), &PrivacyDashboardModel::resetStatistics);
  reset->addWidget(action);
}

}  // namespace vindle::app
