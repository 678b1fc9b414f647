#include "app/servers/qr_share_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/platform/platform.h"
#include "app/servers/qr_code.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

// The side the picture aims at; modules stay whole pixels so the code reads
// back sharp.
constexpr int kCodeSide = 260;

QLabel* line(const QString& value, TextStyle style, const char* name, QWidget* parent) {
  QLabel* label = centredLabel(value, style, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

QrShareSheet::QrShareSheet(QrShareSubject subject, QWidget* parent)
    : QDialog(parent),
      ownClipboard_(std::make_unique<DesktopClipboard>()),
      model_(std::make_unique<QrShareModel>(std::move(subject), *ownClipboard_)) {
  build();
}

QrShareSheet::QrShareSheet(QrShareSubject subject, Clipboard& clipboard, QWidget* parent)
    : QDialog(parent), model_(std::make_unique<QrShareModel>(std::move(subject), clipboard)) {
  build();
}

void QrShareSheet::build() {
  setObjectName(QStringLiteral("qrShareSheet"));
  setWindowTitle(model_->windowTitle());
  const ColourScheme scheme = currentScheme();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(12);
  layout->addWidget(line(model_->title(), TextStyle::headline, "qrShareTitle", this));

  auto image = model_->shareable() ? makeQRImage(model_->link(), 1) : std::nullopt;
  if (image) image = makeQRImage(model_->link(), std::max(1, kCodeSide / image->width()));
  if (image) {
    auto* code = new QLabel(this);
    code->setObjectName(QStringLiteral("qrShareCode"));
    code->setPixmap(QPixmap::fromImage(*image));
    code->setFixedSize(image->size());
    code->setAccessibleName(tr("QR code of %1").arg(model_->title()));
    layout->addWidget(code, 0, Qt::AlignHCenter);
  } else if (model_->shareable()) {
    layout->addWidget(line(model_->tooLongText(), TextStyle::body, "qrShareTooLong", this));
  }

  auto* note = line(model_->note(), TextStyle::caption, "qrShareNote", this);
  note->setWordWrap(false);  // one line: the window widens to it
  setTextColour(note, palette::textSecondary(scheme));
  layout->addWidget(note);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  copy_ = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc"), textPrimary(scheme), 32),
                          model_->copyTitle(), this);
  copy_->setObjectName(QStringLiteral("qrShareCopy"));
  copy_->setVisible(model_->shareable());
  copy_->setAutoDefault(false);
  connect(copy_, &QPushButton::clicked, model_.get(), &QrShareModel::copyLink);
  buttons->addWidget(copy_);
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName(QStringLiteral("qrShareClose"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(close);
  buttons->addStretch();
  layout->addLayout(buttons);

  connect(model_.get(), &QrShareModel::changed, this, &QrShareSheet::refresh);
  setMinimumWidth(360);
}

QrShareSheet::~QrShareSheet() {
  // The model holds the clipboard by reference: it goes first.
  model_.reset();
}

void QrShareSheet::refresh() { copy_->setText(model_->copyTitle()); }

}  // namespace vindle::app
