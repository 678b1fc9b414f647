#include "app/servers/editor/plugin_picker_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"

namespace vindle::app {

PluginPickerDialog::PluginPickerDialog(PluginPickerModel& model, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("pluginPicker"));
  setWindowTitle(tr("Plugin"));
  setMinimumWidth(320);
  auto* layout = new QVBoxLayout(this);
  for (const auto& row : model.rows()) {
    // Text at the leading edge, the mark at the trailing one.
    auto* button = new QPushButton(this);
    button->setObjectName(QStringLiteral("plugin-") + row.text);
    button->setAccessibleName(row.text);
    button->setFlat(true);
    button->setMinimumHeight(36);
    auto* content = new QHBoxLayout(button);
    content->setContentsMargins(10, 4, 10, 4);
    content->addWidget(new QLabel(row.text, button));
    content->addStretch(1);
    if (row.checked) {
      auto* mark = new QLabel(button);
      mark->setObjectName(QStringLiteral("checkmark"));
      mark->setPixmap(symbolIcon(QStringLiteral("checkmark"), palette::accent(currentScheme()), 32).pixmap(16, 16));
      content->addWidget(mark);
    }
    QObject::connect(button, &QPushButton::clicked, this, [&model, plugin = row.plugin] { model.select(plugin); });
    layout->addWidget(button);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  QObject::connect(&model, &PluginPickerModel::dismissRequested, this, &QDialog::accept);
}

}  // namespace vindle::app
