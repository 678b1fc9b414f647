#pragma once

class QString;
class QWidget;

namespace vindle::app {

// Hands an exported file to the person: where it is, to open its folder or
// copy its path.
void offerExportedFile(QWidget* parent, const QString& path);

}  // namespace vindle::app
