#include "app/inspection/vpn_log_page.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/platform/exported_file.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

VpnLogPage::VpnLogPage(std::unique_ptr<VpnLogModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("vpnLogPage"));
  setWindowTitle(tr("VPN Logs"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  share_ = tipButton(QStringLiteral("shareLog"), QStringLiteral("square.and.arrow.up"),
                     palette::textPrimary(currentScheme()), tr("Export the log"), this);
  clear_ = tipButton(QStringLiteral("clearLog"), QStringLiteral("trash"), palette::textPrimary(currentScheme()),
                     tr("Clear the log"), this);
  bar->addWidget(share_);
  bar->addWidget(clear_);
  layout->addLayout(bar);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("vpnLogText"));
  text_->setReadOnly(true);
  text_->setFont(monospaceFont(12));
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  layout->addWidget(text_, 1);

  timer_.setInterval(kRefreshMs);
  QObject::connect(&timer_, &QTimer::timeout, model_.get(), &VpnLogModel::load);
  tickWhileShown(this, &timer_, [this] { model_->load(); });
  QObject::connect(model_.get(), &VpnLogModel::logsChanged, this, &VpnLogPage::onLogsChanged);
  QObject::connect(model_.get(), &VpnLogModel::exported, this, [this](const QString& path) { offerExportedFile(this, path); });
  QObject::connect(share_, &QToolButton::clicked, model_.get(), &VpnLogModel::share);
  QObject::connect(clear_, &QToolButton::clicked, this, &VpnLogPage::onClear);
  onLogsChanged();
}

void VpnLogPage::onLogsChanged() {
  text_->setPlainText(model_->displayText());
  text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
  share_->setEnabled(model_->actionsEnabled());
  clear_->setEnabled(model_->actionsEnabled());
}

void VpnLogPage::onClear() {
  QMessageBox box(QMessageBox::Warning, tr("Clear VPN logs?"),
                  tr("This permanently removes the VPN log. This can't be undone."), QMessageBox::Cancel, this);
  QPushButton* clear = box.addButton(tr("Clear Logs"), QMessageBox::DestructiveRole);
  box.exec();
  if (box.clickedButton() == clear) model_->clearConfirmed();
}

}  // namespace vindle::app
