#include "app/routing/tunnel_options_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

using namespace palette;

std::vector<int> shapeOf(const std::vector<TunnelOptionsModel::Section>& sections) {
  std::vector<int> shape;
  for (const auto& section : sections) {
    for (const auto& row : section.rows) shape.push_back(int(row.key));
    shape.push_back(section.portRow ? -2 : -1);
  }
  return shape;
}

}  // namespace

TunnelOptionsPage::TunnelOptionsPage(TunnelOptionsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("tunnelOptionsPage"));
  setMinimumSize(420, 520);
  auto* outer = bareColumn(this);
  QScrollArea* scroll = framelessScrollArea(this);
  auto* content = new QWidget(scroll);
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(spacing::xl, spacing::l, spacing::xl, spacing::l);
  column_->addWidget(pageTitle(tr("Tunnel"), content));
  column_->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  QObject::connect(&model_, &TunnelOptionsModel::changed, this, &TunnelOptionsPage::onChanged);
  QObject::connect(&model_, &TunnelOptionsModel::notSaved, this, [this](const QString& text) {
    warningAlert(QStringLiteral("tunnelOptionNotSaved"), tr("Couldn't Save the Setting"), text, this)->open();
  });
  onChanged();
}

void TunnelOptionsPage::onChanged() {
  const auto sections = model_.sections();
  if (shapeOf(sections) != shape_) {
    rebuild();
    return;
  }
  for (const auto& section : sections) {
    for (const auto& row : section.rows) {
      QCheckBox* toggle = toggles_.at(row.key);
      QSignalBlocker blocker(toggle);
      toggle->setChecked(row.on);
    }
  }
  if (port_ && port_->text() != model_.portText()) port_->setText(model_.portText());
}

void TunnelOptionsPage::rebuild() {
  if (body_) {
    // Later: the switch whose toggle led here is still in its handler.
    body_->hide();
    body_->deleteLater();
  }
  toggles_.clear();
  port_ = nullptr;
  const auto sections = model_.sections();
  shape_ = shapeOf(sections);
  QWidget* content = column_->parentWidget();
  body_ = new QWidget(content);
  auto* body = bareColumn(body_, spacing::s);
  for (const auto& section : sections) {
    body->addSpacing(spacing::s);
    if (!section.header.isEmpty()) {
      auto* header = sectionCaption(section.header, body_);
      body->addWidget(header);
    }
    for (std::size_t i = 0; i < section.rows.size(); ++i) {
      const auto& row = section.rows[i];
      auto* line = new QHBoxLayout;
      auto* texts = new QVBoxLayout;
      texts->setSpacing(spacing::xxs);
      texts->addWidget(new QLabel(row.title, body_));
      texts->addWidget(secondaryText(row.subtitle, body_));
      line->addLayout(texts, 1);
      auto* toggle = new QCheckBox(body_);
      toggle->setObjectName(QStringLiteral("tunnelSwitch%1").arg(int(row.key)));
      toggle->setAccessibleName(row.title);
      toggle->setChecked(row.on);
      QObject::connect(toggle, &QCheckBox::toggled, this, [this, key = row.key](bool on) { model_.setSwitch(key, on); });
      line->addWidget(toggle, 0, Qt::AlignTop);
      toggles_[row.key] = toggle;
      body->addLayout(line);
      if (i == 0 && section.portRow) {
        auto* portLine = new QHBoxLayout;
        portLine->addWidget(new QLabel(tr("Port"), body_), 1);
        port_ = new QLineEdit(model_.portText(), body_);
        port_->setObjectName(QStringLiteral("localProxyPort"));
        port_->setPlaceholderText(QString::number(TunnelOptionsModel::kDefaultPort));
        port_->setAlignment(Qt::AlignRight);
        port_->setFixedWidth(90);
        QObject::connect(port_, &QLineEdit::textEdited, &model_, &TunnelOptionsModel::setPortText);
        portLine->addWidget(port_);
        body->addLayout(portLine);
      }
    }
    body->addWidget(secondaryText(section.footer, body_));
  }
  column_->insertWidget(1, body_);
}

}  // namespace vindle::app
