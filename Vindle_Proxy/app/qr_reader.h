#pragma once

// Reads the QR code in an image (a file or the clipboard's picture; this
// desktop has no camera scanner).

#include <QImage>
#include <QString>

#include <optional>

class QWidget;

namespace vindle::app {

// The text of the first QR code found, or none.
std::optional<QString> readQRCode(const QImage& image);

// The picture to scan: the clipboard's, else one the person picks from a
// file; none when they cancel.
std::optional<QImage> pickQRPicture(QWidget* parent);

}  // namespace vindle::app
