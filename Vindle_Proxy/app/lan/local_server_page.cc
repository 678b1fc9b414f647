#include "app/lan/local_server_page.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {
namespace {

QString symbolOf(LocalShare kind) {
  switch (kind) {
    case LocalShare::wifiUpload:
      return QStringLiteral("wifi");
    case LocalShare::certificate:
      return QStringLiteral("lock.shield.fill");
    case LocalShare::logExport:
      return QStringLiteral("doc.text.magnifyingglass");
  }
  return {};
}

QLabel* centred(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

LocalServerPage::LocalServerPage(LocalServerModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("localServerPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(spacing::l * 2, spacing::l * 2, spacing::l * 2, spacing::l * 2);
  layout->setSpacing(spacing::l);

  symbol_ = centred(QString(), this);
  status_ = centred(QString(), this);
  scaleFont(status_, 1.3, QFont::DemiBold);
  notice_ = centred(QString(), this);
  caption_ = centred(QString(), this);
  url_ = centred(QString(), this);
  url_->setObjectName(QStringLiteral("serverUrl"));
  url_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  url_->setWordWrap(false);  // an address reads whole, on one line
  scaleFont(url_, 1.1, QFont::Bold, true);
  codeCaption_ = centred(tr("Code"), this);
  code_ = centred(QString(), this);
  code_->setObjectName(QStringLiteral("uploadCode"));
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  scaleFont(code_, 1.8, QFont::Bold, true);
  QFont spaced = code_->font();
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 4);
  code_->setFont(spaced);
  warning_ = centred(QString(), this);
  scaleFont(warning_, 0.9);
  button_ = new QPushButton(this);
  button_->setObjectName(QStringLiteral("serverToggle"));
  button_->setMinimumHeight(44);
  QFont bold = button_->font();
  bold.setWeight(QFont::Bold);
  button_->setFont(bold);
  for (QWidget* w : {static_cast<QWidget*>(symbol_), static_cast<QWidget*>(status_), static_cast<QWidget*>(notice_),
                     static_cast<QWidget*>(caption_), static_cast<QWidget*>(url_), static_cast<QWidget*>(codeCaption_),
                     static_cast<QWidget*>(code_), static_cast<QWidget*>(warning_), static_cast<QWidget*>(button_)}) {
    layout->addWidget(w);
  }
  if (model_.portShown()) {
    auto* heading = new QLabel(tr("Settings"), this);
    scaleFont(heading, 0.9, QFont::DemiBold);
    layout->addSpacing(spacing::m);
    layout->addWidget(heading);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(tr("Port"), this));
    row->addStretch(1);
    port_ = new QLineEdit(this);
    port_->setObjectName(QStringLiteral("serverPort"));
    port_->setPlaceholderText(QStringLiteral("8080"));
    port_->setAlignment(Qt::AlignRight);
    port_->setMaximumWidth(120);
    row->addWidget(port_);
    layout->addLayout(row);
    QObject::connect(port_, &QLineEdit::textEdited, &model_, &LocalServerModel::setPortText);
  }
  auto* footer = new QLabel(model_.footer(), this);
  footer->setWordWrap(true);
  scaleFont(footer, 0.9);
  setTextColour(footer, palette::textSecondary(currentScheme()));
  layout->addWidget(footer);
  layout->addStretch(1);

  QObject::connect(button_, &QPushButton::clicked, &model_, &LocalServerModel::toggle);
  followModel(this, model_, &LocalServerPage::onChanged);
}

void LocalServerPage::onChanged() {
  const ColourScheme scheme = currentScheme();
  const bool running = model_.running();
  QColor symbolColour = running ? palette::success() : palette::statusDisconnected(scheme);
  symbol_->setPixmap(symbolIcon(symbolOf(model_.kind()), symbolColour, 64).pixmap(64, 64));
  status_->setText(model_.statusTitle());
  notice_->setText(model_.notice());
  notice_->setVisible(!model_.notice().isEmpty());
  setTextColour(notice_, palette::textSecondary(scheme));
  caption_->setText(model_.addressCaption());
  setTextColour(caption_, palette::textSecondary(scheme));
  url_->setText(model_.url());
  setTextColour(url_, palette::brandPrimary(scheme));
  code_->setText(model_.code());
  setTextColour(codeCaption_, palette::textSecondary(scheme));
  warning_->setText(model_.warning());
  setTextColour(warning_, palette::textSecondary(scheme));
  for (QWidget* w : {static_cast<QWidget*>(caption_), static_cast<QWidget*>(url_), static_cast<QWidget*>(warning_)}) {
    w->setVisible(model_.addressShown());
  }
  codeCaption_->setVisible(model_.codeShown());
  code_->setVisible(model_.codeShown());
  button_->setText(model_.buttonTitle());
  QColor fill = running ? palette::systemRed(scheme) : palette::brandPrimary(scheme);
  button_->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:12px;"
                                        "padding:10px 16px;}")
                             .arg(fill.name(), palette::onAccent().name()));
  if (port_) {
    if (port_->text() != model_.portText()) port_->setText(model_.portText());
    port_->setEnabled(model_.portEditable());
  }
  if (auto error = model_.errorMessage(); error && !errorOpen_) {
    errorOpen_ = true;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Error"), *error, QMessageBox::Ok, this);
    showPlainText(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, this, [this] {
      errorOpen_ = false;
      model_.dismissError();
    });
    box->open();
  }
}

}  // namespace vindle::app
