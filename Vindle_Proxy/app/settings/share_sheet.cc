#include "app/settings/share_sheet.h"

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

ShareSheet::ShareSheet(const QString& text, Clipboard& clipboard, QWidget* parent, FileDialogs files)
    : QDialog(parent), text_(text) {
  setObjectName(QStringLiteral("shareSheet"));
  setWindowTitle(tr("Export Servers"));
  setMinimumSize(520, 300);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(spacing::xl, spacing::l, spacing::xl, spacing::m);
  auto* view = new QPlainTextEdit(text, this);
  view->setObjectName(QStringLiteral("sharedText"));
  view->setReadOnly(true);
  layout->addWidget(view, 1);
  auto* status = hubSectionLabel(QString(), 0.9, false, this);
  status->setObjectName(QStringLiteral("shareStatus"));
  layout->addWidget(status);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* copy = buttons->addButton(tr("Copy"), QDialogButtonBox::ActionRole);
  copy->setObjectName(QStringLiteral("shareCopy"));
  QPushButton* save = buttons->addButton(tr("Save to File\u2026"), QDialogButtonBox::ActionRole);
  save->setObjectName(QStringLiteral("shareSave"));
  buttons->addButton(tr("Done"), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  QObject::connect(copy, &QPushButton::clicked, this, [this, &clipboard, status] {
    clipboard.setText(text_);
    status->setText(tr("Copied to the clipboard."));
  });
  QObject::connect(save, &QPushButton::clicked, this, [this, status, files] {
    QString path = files.saveFile(this, tr("Save to File"), QStringLiteral("servers.txt"));
    if (path.isEmpty()) return;
    // Only the person may read it: server names and hosts are private.
    auto error = writeFileAtomically(path.toStdString(), text_.toStdString(), AtomicWriteOptions{0600, true});
    status->setText(error ? tr("Could not save: %1").arg(QString::fromStdString(error.message()))
                          : tr("Saved to %1.").arg(path));
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}


}  // namespace vindle::app
