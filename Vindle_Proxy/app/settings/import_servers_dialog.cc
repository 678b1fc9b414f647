#include "app/settings/import_servers_dialog.h"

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

namespace vindle::app {

ImportServersDialog::ImportServersDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("importServersSheet"));
  setWindowTitle(tr("Import Servers"));
  setMinimumSize(520, 320);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(spacing::xl, spacing::l, spacing::xl, spacing::m);
  auto* heading = hubSectionLabel(tr("Paste URIs").toUpper(), 0.85, true, this);
  layout->addWidget(heading);
  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName(QStringLiteral("importPayload"));
  editor_->setMinimumHeight(180);
  editor_->setPlaceholderText(QStringLiteral("ss://\u2026\nvless://\u2026"));
  layout->addWidget(editor_, 1);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  import_ = buttons->addButton(tr("Import"), QDialogButtonBox::AcceptRole);
  import_->setObjectName(QStringLiteral("importButton"));
  import_->setDefault(true);
  import_->setEnabled(false);
  layout->addWidget(buttons);
  QObject::connect(editor_, &QPlainTextEdit::textChanged, this,
                   [this] { import_->setEnabled(!editor_->toPlainText().trimmed().isEmpty()); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (editor_->toPlainText().trimmed().isEmpty()) return;
    const QString payload = editor_->toPlainText();
    accept();
    emit importRequested(payload);
  });
}

}  // namespace vindle::app
