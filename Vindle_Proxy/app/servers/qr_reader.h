#pragma once

// Reads the QR code in an image (a file or the clipboard's picture; this
// desktop has no camera scanner).

#include <QImage>
#include <QString>

#include <optional>

namespace vindle::app {

// The text of the first QR code found, or none.
std::optional<QString> readQRCode(const QImage& image);

}  // namespace vindle::app
