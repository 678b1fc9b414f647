#pragma once

// Draws a text as a QR code (error correction level M, with the quiet zone of
// four modules) into an image whose modules are `scale` pixels square, black
// on white: the side is a multiple of the scale.

#include <QImage>
#include <QString>

#include <optional>

namespace vindle::app {

// None when the text cannot be encoded (too long) or the scale is below 1.
std::optional<QImage> makeQRImage(const QString& text, double scale);

}  // namespace vindle::app
