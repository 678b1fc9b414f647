#pragma once

// The resolver catalogue picker page: binds its inputs to its model and
// redraws from the model's state.

#include <QDialog>
#include <QWidget>

#include <functional>

#include "app_models/dns/resolver_picker_model.h"
#include "app_models/dns/smart_dns_settings_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

class LocalDnsHintModel;

class ResolverPickerPage final : public QWidget {
  Q_OBJECT
 public:
  explicit ResolverPickerPage(ResolverPickerModel& model, QWidget* parent = nullptr);
  // Global mode: shows the local-DNS hint under the Smart DNS line.
  void setLocalDnsHint(LocalDnsHintModel& hint);

 private:
  void onChanged();
  void rebuildList();
  QWidget* resolverRow(const ResolverEntry& resolver, bool custom, int position);
  void syncAddDialog();

  ResolverPickerModel& model_;
  QLineEdit* search_;
  QToolButton* add_;
  QToolButton* refresh_;
  QLabel* hint_;
  QLabel* message_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QDialog* addDialog_ = nullptr;
  QLineEdit* addField_ = nullptr;
  QLabel* addError_ = nullptr;
  LocalDnsHintModel* localHint_ = nullptr;
};

}  // namespace vindle::app
