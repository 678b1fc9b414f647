#pragma once

// The Shield tab's pages: the hub, the rule store, the streaming presets,
// the streaming check and the regional rules, and the suggestion card of the
// connect dashboard with its detail sheet. Each binds one model of
// app_models/shield_models.h (or region_suggestion_model.h).

#include <QDialog>
#include <QWidget>

#include <functional>

#include "app/shell/rows.h"
#include "app_models/shield/region_suggestion_model.h"
#include "app_models/shield/shield_models.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

class ShieldPage final : public QWidget {
  Q_OBJECT
 public:
  ShieldPage(ShieldHubModel& model, std::function<void(const QString& id)> open, QWidget* parent = nullptr);

 private:
  void rebuild();

  ShieldHubModel& model_;
  std::function<void(const QString&)> open_;
  QVBoxLayout* sections_;
};

class RuleStorePage final : public QWidget {
  Q_OBJECT
 public:
  explicit RuleStorePage(RuleStoreModel& model, QWidget* parent = nullptr);

 private:
  void rebuild();

  RuleStoreModel& model_;
  QVBoxLayout* sections_;
};

class StreamingModePage final : public QWidget {
  Q_OBJECT
 public:
  explicit StreamingModePage(StreamingModeModel& model, QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void placeToast();

  StreamingModeModel& model_;
  QWidget* grid_;
  QGridLayout* gridLayout_;
  QLabel* toast_;
  int columns_ = 0;
};

class StreamingCheckPage final : public QWidget {
  Q_OBJECT
 public:
  explicit StreamingCheckPage(StreamingCheckModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();

  StreamingCheckModel& model_;
  QWidget* notConnected_;
  QPushButton* run_;
  QLabel* progress_;
  QWidget* results_;
  QVBoxLayout* resultRows_;
  QLabel* noResults_;
};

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

// "Suggested for You": the offer, what accepting does, "Turn On" and
// "Don't Show This Again".
class RegionSuggestionSheet final : public QDialog {
  Q_OBJECT
 public:
  RegionSuggestionSheet(RegionSuggestionModel& model, const RegionSuggestionModel::Offer& offer,
                        QWidget* parent = nullptr);
};

}  // namespace vindle::app
