#pragma once

// The rules of a region, their sources and a custom source.

#include <QWidget>

#include <functional>

#include "app/shell/rows.h"
#include "app_models/shield/shield_models.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

class RegionalRulesPage final : public QWidget {
  Q_OBJECT
 public:
  RegionalRulesPage(RegionalRulesModel& model, std::function<void(const QString& url)> openUrl,
                    QWidget* parent = nullptr);
  // The custom-source sheet; the typed address stays for the next opening
  // when it is cancelled.
  void openCustomSource();

 private:
  void onChanged();

  RegionalRulesModel& model_;
  QCheckBox* enabled_;
  QWidget* details_;
  QVBoxLayout* serviceRows_;
  QLabel* count_;
  UpdateRows update_;
  QLabel* result_;
  QString customURL_;
  int shownRows_ = -1;
};

}  // namespace vindle::app
