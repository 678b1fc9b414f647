#pragma once

// The Smart DNS settings page: binds its inputs to its model and redraws
// from the model's state.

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

class SmartDnsPage final : public QWidget {
  Q_OBJECT
 public:
  // `openCatalogue` shows the resolver catalogue picker (global mode).
  SmartDnsPage(SmartDnsSettingsModel& model, std::function<void()> openCatalogue, QWidget* parent = nullptr);
  // Shows the local-DNS hint for the default server under the resolver in
  // force (the hint's model is the caller's).
  void setLocalDnsHint(LocalDnsHintModel& hint);

 protected:
  // Coming back to the page's window reads the store again (the catalogue
  // may have changed the choice meanwhile).
  void changeEvent(QEvent* event) override;

 private:
  struct ServerRow {
    QLabel* badge;
    QLineEdit* field;
    QPushButton* test;
    QLabel* result;
  };
  ServerRow serverRow(SmartDnsSettingsModel::Row row, const QString& title, const QString& placeholder,
                      QVBoxLayout* into);
  void onChanged();

  SmartDnsSettingsModel& model_;
  QCheckBox* toggle_;
  QWidget* body_;
  QComboBox* provider_;
  QLabel* inUse_;
  ServerRow rows_[2];
  QLabel* serversFooter_;
  QLabel* applied_;
  QWidget* transports_;
  std::vector<QPushButton*> samples_;
  QPushButton* testActive_;
  QLabel* activeResult_;
  QLabel* adblockNote_;
  LocalDnsHintModel* localHint_ = nullptr;
};

}  // namespace vindle::app
