#include "app/servers/qr_scan_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/servers/qr_reader.h"
#include "app/shell/rows.h"
#include "app_models/servers/qr_scan_model.h"

namespace vindle::app {

namespace {

// The dashed drop target; hands the first dropped file or picture on.
class DropZone : public QWidget {
 public:
  DropZone(std::function<void(const QString&)> onFile, std::function<void(const QImage&)> onImage, QWidget* parent)
      : QWidget(parent), onFile_(std::move(onFile)), onImage_(std::move(onImage)) {
    setAcceptDrops(true);
    setFixedHeight(110);
    setObjectName(QStringLiteral("qrDropZone"));
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasImage()) {
      targeted_ = true;
      update();
      event->acceptProposedAction();
    }
  }
  void dragLeaveEvent(QDragLeaveEvent*) override {
    targeted_ = false;
    update();
  }
  void dropEvent(QDropEvent* event) override {
    targeted_ = false;
    update();
    const QMimeData* mime = event->mimeData();
    event->acceptProposedAction();
    if (mime->hasUrls() && !mime->urls().isEmpty()) {
      const QUrl first = mime->urls().first();
      if (first.isLocalFile()) onFile_(first.toLocalFile());
      return;
    }
    if (mime->hasImage()) {
      QImage image = qvariant_cast<QImage>(mime->imageData());
      if (!image.isNull()) onImage_(image);
    }
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColourScheme scheme = currentScheme();
    QColor line = targeted_ ? palette::accent(scheme) : withAlpha(palette::textSecondary(scheme), 0.45);
    QPen pen(line, 2);
    pen.setDashPattern({3.5, 2.5});  // 7 on, 5 off at width 2
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius::card, radius::card);
    painter.setPen(palette::textSecondary(scheme));
    painter.setFont(typography(TextStyle::callout));
    painter.drawText(rect(), Qt::AlignCenter, targeted_ ? tr("Release to import") : tr("Drop QR image here"));
  }

 private:
  std::function<void(const QString&)> onFile_;
  std::function<void(const QImage&)> onImage_;
  bool targeted_ = false;
};

}  // namespace

QrScanPanel::QrScanPanel(QrScanModel& model, QWidget* parent, FileDialogs files)
    : QWidget(parent), model_(model), files_(files) {
  setMinimumSize(460, 340);
  const ColourScheme scheme = currentScheme();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(28, 28, 28, 28);
  faces_ = new QStackedWidget(this);
  outer->addWidget(faces_);

  // Drop face.
  auto* drop = new QWidget(faces_);
  auto* dropLayout = new QVBoxLayout(drop);
  dropLayout->setSpacing(18);
  dropLayout->addWidget(centredSymbol(QStringLiteral("qrcode.viewfinder"), palette::textSecondary(scheme), 56, drop));
  dropLayout->addWidget(centredLabel(tr("Import a QR Code"), TextStyle::title, drop));
  auto* hint = centredLabel(tr("Drag a QR code image here, or choose a file. A screenshot of the code works too."),
                            TextStyle::callout, drop);
  dropLayout->addWidget(hint);
  dropLayout->addWidget(new DropZone([this](const QString& path) { loadFile(path); },
                                     [this](const QImage& image) { loadImage(image); }, drop));
  error_ = centredLabel(QString(), TextStyle::callout, drop);
  error_->setObjectName(QStringLiteral("qrError"));
  dropLayout->addWidget(error_);
  auto* dropButtons = new QHBoxLayout;
  dropButtons->addStretch();
  cancel_ = new QPushButton(tr("Cancel"), drop);
  cancel_->setObjectName(QStringLiteral("qrCancel"));
  auto* choose = new QPushButton(tr("Choose File…"), drop);
  choose->setObjectName(QStringLiteral("qrChooseFile"));
  choose->setDefault(true);
  dropButtons->addWidget(cancel_);
  dropButtons->addWidget(choose);
  dropLayout->addLayout(dropButtons);
  faces_->addWidget(drop);

  // Confirm face.
  auto* confirm = new QWidget(faces_);
  auto* confirmLayout = new QVBoxLayout(confirm);
  confirmLayout->setSpacing(16);
  confirmLayout->addStretch();
  confirmLayout->addWidget(centredSymbol(QStringLiteral("checkmark.circle"), palette::success(), 48, confirm));
  title_ = centredLabel(QString(), TextStyle::headline, confirm);
  title_->setObjectName(QStringLiteral("qrVerdict"));
  subtitle_ = centredLabel(QString(), TextStyle::callout, confirm);
  subtitle_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  confirmLayout->addWidget(title_);
  confirmLayout->addWidget(subtitle_);
  confirmLayout->addStretch();
  auto* confirmButtons = new QHBoxLayout;
  confirmButtons->addStretch();
  auto* another = new QPushButton(tr("Scan Another"), confirm);
  another->setObjectName(QStringLiteral("qrScanAnother"));
  auto* use = new QPushButton(tr("Use This"), confirm);
  use->setObjectName(QStringLiteral("qrUseThis"));
  use->setDefault(true);
  confirmButtons->addWidget(another);
  confirmButtons->addWidget(use);
  confirmLayout->addLayout(confirmButtons);
  faces_->addWidget(confirm);

  connect(cancel_, &QPushButton::clicked, &model_, &QrScanModel::cancel);
  connect(choose, &QPushButton::clicked, this, &QrScanPanel::chooseFile);
  connect(another, &QPushButton::clicked, &model_, &QrScanModel::scanAnother);
  connect(use, &QPushButton::clicked, &model_, &QrScanModel::useThis);
  connect(&model_, &QrScanModel::changed, this, &QrScanPanel::refresh);
  refresh();
}

void QrScanPanel::loadFile(const QString& path) {
  QImageReader reader(path);
  QImage image = reader.read();
  if (image.isNull()) return model_.fileNotAnImage();
  loadImage(image);
}

void QrScanPanel::loadImage(const QImage& image) {
  if (image.isNull()) return model_.imageUnreadable();
  model_.detected(readQRCode(image));
}

void QrScanPanel::chooseFile() {
  QString path = files_.openFile(this, tr("Choose an image containing a QR code"),
                                tr("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
  if (!path.isEmpty()) loadFile(path);
}

void QrScanPanel::refresh() {
  faces_->setCurrentIndex(model_.confirming() ? 1 : 0);
  setTextColour(error_, palette::systemRed(currentScheme()));
  error_->setText(model_.errorText());
  error_->setVisible(!model_.errorText().isEmpty());
  title_->setText(model_.pendingTitle());
  subtitle_->setText(model_.pendingSubtitle());
  subtitle_->setVisible(!model_.pendingSubtitle().isEmpty());
}

std::optional<QString> scanQRCode(QWidget* parent, const QString& title, QrScanModel::Validate validate,
                                  FileDialogs files, const std::optional<QImage>& first) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("qrScanDialog"));
  dialog.setWindowTitle(title);
  // Cancel closes the window; nothing was handed on then.
  QrScanModel model(std::move(validate), true);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QrScanPanel(model, &dialog, files);
  layout->addWidget(panel);
  std::optional<QString> scanned;
  QObject::connect(&model, &QrScanModel::completed, &dialog, [&](const QString& value) {
    scanned = value;
    dialog.accept();
  });
  QObject::connect(&model, &QrScanModel::cancelRequested, &dialog, &QDialog::reject);
  if (first) panel->loadImage(*first);
  if (!scanned) dialog.exec();
  return scanned;
}

std::optional<QImage> clipboardQRPicture() {
  QImage image = QApplication::clipboard()->image();
  if (image.isNull() || !readQRCode(image)) return std::nullopt;
  return image;
}

}  // namespace vindle::app
