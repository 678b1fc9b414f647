#include "app/servers/qr_code.h"

#include <qrencode.h>

#include <QPainter>

#include <cmath>
#include <memory>

namespace vindle::app {

std::optional<QImage> makeQRImage(const QString& text, double scale) {
  int pixels = static_cast<int>(std::floor(scale));
  if (pixels < 1) return std::nullopt;
  QByteArray bytes = text.toUtf8();
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return std::nullopt;
  // The standard quiet zone of four modules keeps readers sure of the edges.
  constexpr int kQuiet = 4;
  const int width = code->width;
  const int side = (width + 2 * kQuiet) * pixels;
  QImage image(side, side, QImage::Format_RGB32);
  if (image.isNull()) return std::nullopt;
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      // Bit 0 of each module byte: dark.
      if (code->data[y * width + x] & 1) painter.fillRect((x + kQuiet) * pixels, (y + kQuiet) * pixels, pixels, pixels, Qt::black);
    }
  }
  return image;
}

}  // namespace vindle::app
