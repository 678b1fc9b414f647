#include "app/lan/data_privacy_page.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "app/lan/local_server_page.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

DataPrivacyPage::DataPrivacyPage(LocalServerFactory servers, QWidget* parent)
    : QWidget(parent), servers_(std::move(servers)) {
  setObjectName(QStringLiteral("dataPrivacyPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(spacing::l * 2, spacing::l * 2, spacing::l * 2, spacing::l * 2);
  auto* title = new QLabel(tr("Data & Privacy"), this);
  scaleFont(title, 1.6, QFont::DemiBold);
  layout->addWidget(title);
  auto* heading = new QLabel(tr("Local Network"), this);
  scaleFont(heading, 0.9, QFont::DemiBold);
  setTextColour(heading, palette::textSecondary(currentScheme()));
  layout->addSpacing(spacing::m);
  layout->addWidget(heading);
  struct Entry {
    LocalShare kind;
    const char* title;
    const char* symbol;
    const char* object;
  };
  for (const Entry& e : {Entry{LocalShare::wifiUpload, QT_TR_NOOP("Wi-Fi Upload"), "wifi", "wifiUploadRow"},
                         Entry{LocalShare::certificate, QT_TR_NOOP("Certificate Server"), "lock.shield.fill",
                               "certificateServerRow"},
                         Entry{LocalShare::logExport, QT_TR_NOOP("Log Export"), "doc.text.magnifyingglass",
                               "logExportRow"}}) {
    auto* row = new ChevronRow(tr(e.title), QString::fromLatin1(e.symbol), this);
    row->setObjectName(QString::fromLatin1(e.object));
    QObject::connect(row, &ChevronRow::activated, this, [this, kind = e.kind] { open(kind); });
    layout->addWidget(row);
  }
  auto* note = new QLabel(tr("These servers open a port to your local network while their window is open, and "
                             "stop after 10 minutes without a request."),
                          this);
  note->setWordWrap(true);
  note->setContentsMargins(0, spacing::s, 0, 0);
  scaleFont(note, 0.9);
  setTextColour(note, palette::textSecondary(currentScheme()));
  layout->addWidget(note);
  layout->addStretch(1);
}

QWidget* DataPrivacyPage::open(LocalShare kind) {
  auto* dialog = new QDialog(window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* model = new LocalServerModel(kind, servers_(kind), dialog);
  dialog->setWindowTitle(model->title());
  dialog->setMinimumWidth(460);
  auto* layout = bareColumn(dialog);
  layout->addWidget(new LocalServerPage(*model, dialog));
  QObject::connect(dialog, &QDialog::finished, model, &LocalServerModel::close);
  dialog->show();
  return dialog;
}

}  // namespace vindle::app
