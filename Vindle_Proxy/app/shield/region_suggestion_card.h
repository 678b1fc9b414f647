#pragma once

// The connect dashboard's card offering a region's rules.

#include <QWidget>

#include <functional>

#include "app/shell/rows.h"
#include "app_models/shield/region_suggestion_model.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

// The dashboard card: nothing at all while there is no offer.
class RegionSuggestionCard final : public QWidget {
  Q_OBJECT
 public:
  explicit RegionSuggestionCard(RegionSuggestionModel& model, QWidget* parent = nullptr);
  void openDetail();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();

  RegionSuggestionModel& model_;
  std::optional<RegionSuggestionModel::Offer> offer_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* subtitle_;
  QWidget* dismiss_;
};

}  // namespace vindle::app
