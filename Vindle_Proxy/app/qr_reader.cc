#include "app/qr_reader.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace vindle::app {

std::optional<QString> readQRCode(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                        static_cast<int>(grey.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) return std::nullopt;
  return QString::fromStdString(result.text());
}

std::optional<QImage> pickQRPicture(QWidget* parent) {
  QImage image = QApplication::clipboard()->image();
  if (!image.isNull()) return image;
  QString file = QFileDialog::getOpenFileName(parent, QObject::tr("Scan QR Code"), QString(),
                                              QObject::tr("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
  if (file.isEmpty()) return std::nullopt;
  image.load(file);
  return image;
}

}  // namespace vindle::app
