#pragma once

// The detail of a region's rules offer.

#include <QDialog>

#include "app_models/shield/region_suggestion_model.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

// "Suggested for You": the offer, what accepting does, "Turn On" and
// "Don't Show This Again".
class RegionSuggestionSheet final : public QDialog {
  Q_OBJECT
 public:
  RegionSuggestionSheet(RegionSuggestionModel& model, const RegionSuggestionModel::Offer& offer,
                        QWidget* parent = nullptr);
};

}  // namespace vindle::app
