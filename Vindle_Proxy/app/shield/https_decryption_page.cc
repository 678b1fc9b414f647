#include "app/shield/https_decryption_page.h"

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

HttpsDecryptionPage::HttpsDecryptionPage(std::unique_ptr<HttpsDecryptionModel> model, QWidget* parent,
                                         FileDialogs files)
    : SectionedPage(QStringLiteral("httpsDecryptionPage"), parent), model_(std::move(model)), files_(files) {
  setWindowTitle(tr("HTTPS Decryption"));
  followModel(this, *model_, &HttpsDecryptionPage::rebuild);
}

void HttpsDecryptionPage::chooseExportPath() {
  auto* dialog = new QFileDialog(this, tr("Save Vindle Proxy Root Certificate"), files_.startFolder(),
                                 tr("Certificates (*.cer)"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("cer"));
  dialog->selectFile(QString::fromLatin1(HttpsDecryptionModel::kSuggestedFileName));
  dialog->setLabelText(QFileDialog::Accept, tr("Save"));
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [files = files_](const QString& path) { files.chose(path); });
  QObject::connect(dialog, &QFileDialog::fileSelected, model_.get(), &HttpsDecryptionModel::exportRoot);
  dialog->open();
}

void HttpsDecryptionPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  const HttpsDecryptionRecord& record = model_->record();

  QVBoxLayout* top = addSection({}, tr("Enable MitM proxying to decrypt HTTPS traffic for selected hostnames. This "
                                       "allows advanced URL rewriting and filtering."));
  auto* switchRow = new QWidget(this);
  auto* sh = bareLine(switchRow);
  auto* toggle = new ToggleRow(tr("HTTPS Decryption"), record.enabled, std::nullopt, switchRow);
  toggle->setObjectName(QStringLiteral("decryptionSwitch"));
  QObject::connect(toggle, &ToggleRow::toggled, model_.get(), &HttpsDecryptionModel::setEnabled);
  sh->addWidget(toggle, 1);
  sh->addWidget(new HelpButton(
      tr("HTTPS Decryption (MitM)"),
      tr("Man-in-the-Middle proxying decrypts HTTPS traffic so the app can inspect, modify, or block requests to "
         "specific domains. This is an advanced feature used for ad-blocking at the HTTPS level, debugging APIs, or "
         "rewriting responses.\n\nRequires installing and trusting a local Root CA certificate. Only traffic to "
         "domains you specify will be decrypted — all other HTTPS traffic passes through untouched."),
      switchRow));
  top->addWidget(switchRow);

  QVBoxLayout* root = addSection(
      tr("ROOT CERTIFICATE"),
      tr("Export Root CA Certificate… saves VindleProxyRootCA.cer. To trust it on this computer, choose Trust "
         "System-Wide (asks for an administrator password; programs that use the system's certificate store, such "
         "as curl, trust it then) and Trust in Browsers (Firefox and Chromium keep their own certificate databases). "
         "From a terminal: vindleproxy ca export --pem root.pem, then pkexec vindleproxy ca trust --from "
         "root.pem.\n\nTo remove it later, choose Remove System Trust, or run pkexec vindleproxy ca untrust."));
  auto addAction = [&](const QString& title, const QString& symbol, const QString& name, bool destructive,
                       auto slot) {
    auto* row = new ActionRow(title, symbol, destructive, this);
    row->setObjectName(name);
    QObject::connect(row, &ActionRow::activated, this, slot);
    root->addWidget(row);
  };
  addAction(tr("Export Root CA Certificate…"), QStringLiteral("square.and.arrow.down"), QStringLiteral("exportRoot"),
            false, [this] { chooseExportPath(); });
  if (const auto& error = model_->errorMessage()) {
    QLabel* e = plainLabel(*error, TextStyle::caption, systemRed(scheme), this);
    e->setObjectName(QStringLiteral("exportError"));
    e->setWordWrap(true);
    root->addWidget(e);
  }
  addAction(tr("Trust System-Wide"), QStringLiteral("checkmark.shield"), QStringLiteral("trustSystem"), false,
            [this] { model_->trustInSystem(); });
  addAction(tr("Trust in Browsers"), QStringLiteral("lock.shield"), QStringLiteral("trustBrowsers"), false,
            [this] { model_->trustInBrowsers(); });
  addAction(tr("Remove System Trust"), QStringLiteral("trash"), QStringLiteral("untrustSystem"), true,
            [this] { model_->untrustInSystem(); });
  if (const auto& message = model_->trustMessage()) {
    QLabel* m = plainLabel(*message, TextStyle::caption, model_->trustFailed() ? systemRed(scheme) : success(), this);
    m->setObjectName(QStringLiteral("trustMessage"));
    m->setWordWrap(true);
    root->addWidget(m);
  }

  if (!record.enabled) return;
  QVBoxLayout* hosts = addSection(tr("HOSTNAMES TO DECRYPT"));
  auto* list = new QListWidget(this);
  list->setObjectName(QStringLiteral("hostnameList"));
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->addItems(record.hostnames);
  list->setFixedHeight(std::max(32, std::min(int(record.hostnames.size()), 8) * 26 + 6));
  list->setVisible(!record.hostnames.isEmpty());
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  auto removeSelected = [this, list] {
    QList<int> rows;
    for (QListWidgetItem* item : list->selectedItems()) rows << list->row(item);
    if (!rows.isEmpty()) model_->deleteHostnames(rows);
  };
  QObject::connect(list, &QListWidget::customContextMenuRequested, this, [this, list, removeSelected](const QPoint& at) {
    if (!list->itemAt(at)) return;
    QMenu menu(this);
    menu.addAction(tr("Delete"), this, removeSelected);
    menu.exec(list->viewport()->mapToGlobal(at));
  });
  auto* del = new QAction(list);
  del->setShortcut(QKeySequence::Delete);
  del->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(del, &QAction::triggered, this, removeSelected);
  list->addAction(del);
  hosts->addWidget(list);
  auto* entry = new QWidget(this);
  auto* eh = bareLine(entry);
  auto* field = new QLineEdit(model_->newHostname(), entry);
  field->setObjectName(QStringLiteral("newHostname"));
  field->setPlaceholderText(tr("example.com or *.example.com"));
  auto* add = new QPushButton(tr("Add"), entry);
  add->setObjectName(QStringLiteral("addHostname"));
  add->setEnabled(model_->canAdd());
  eh->addWidget(field, 1);
  eh->addWidget(add);
  hosts->addWidget(entry);
  QLabel* invalid = plainLabel(model_->validationError().value_or(QString()), TextStyle::caption, systemRed(scheme), this);
  invalid->setObjectName(QStringLiteral("hostnameError"));
  invalid->setVisible(model_->validationError().has_value());
  hosts->addWidget(invalid);
  // Typing updates the button and the message in place: a rebuild would take
  // the field away from under the cursor.
  QObject::connect(field, &QLineEdit::textEdited, this, [this, add, invalid](const QString& text) {
    QSignalBlocker quiet(model_.get());
    model_->setNewHostname(text);
    add->setEnabled(model_->canAdd());
    invalid->hide();
  });
  QObject::connect(add, &QPushButton::clicked, model_.get(), &HttpsDecryptionModel::addHostname);
  // Return in the field adds, as the button does.
  QObject::connect(field, &QLineEdit::returnPressed, add, [add] {
    if (add->isEnabled()) add->click();
  });
  if (model_->validationError()) field->setFocus();
}


}  // namespace vindle::app
