#include "app/inspection/log_inspector_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/inspection/data_log_models.h"

namespace vindle::app {

using namespace palette;

namespace {

}  // namespace

LogInspectorDialog::LogInspectorDialog(const ConnectionEntry& entry, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("logInspector"));
  setWindowTitle(tr("Connection Detail"));
  auto* layout = new QVBoxLayout(this);
  auto section = [&](const QString& title, std::vector<std::pair<QString, QString>> values, bool digits) {
    layout->addWidget(plainLabel(title, TextStyle::captionBold, textSecondary(currentScheme()), this));
    auto* form = new QFormLayout;
    for (auto& [name, value] : values) {
      auto* v = new QLabel(value, this);
      v->setTextInteractionFlags(Qt::TextSelectableByMouse);
      if (digits) v->setFont(monospaceFont(13));
      form->addRow(name, v);
    }
    layout->addLayout(form);
  };
  section(tr("Connection"), {{tr("Domain"), entry.domain}, {tr("Status"), entry.status}, {tr("Policy"), entry.policy}},
          false);
  section(tr("Traffic"),
          {{tr("Uploaded"), logs::formattedBytes(entry.bytesUp)},
           {tr("Downloaded"), logs::formattedBytes(entry.bytesDown)}},
          true);
  section(tr("Timing"),
          {{tr("Timestamp"), QLocale().toString(entry.timestamp.toLocalTime(), QLocale::LongFormat)}}, false);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  resize(420, sizeHint().height());
}

}  // namespace vindle::app
