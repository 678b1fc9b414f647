#pragma once

// "Privacy & Transparency": a plain-language page on how the program treats
// the person's data. No state and no actions.

#include <QWidget>

namespace vindle::app {

class PrivacyTransparencyPage final : public QWidget {
  Q_OBJECT
 public:
  explicit PrivacyTransparencyPage(QWidget* parent = nullptr);
};

}  // namespace vindle::app
