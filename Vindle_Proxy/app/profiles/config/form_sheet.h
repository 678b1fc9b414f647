#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app_models/profiles/config_section_models.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {

// An add sheet: labelled fields in one section, an optional footer, the
// reason Save is disabled, and the Cancel/Save bar.
class FormSheet final : public QDialog {
  Q_OBJECT
 public:
  struct Field {
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    QLineEdit* edit = nullptr;
    QComboBox* choice = nullptr;
    QCheckBox* toggle = nullptr;
  };
  FormSheet(const QString& title, QWidget* parent = nullptr);
  Field addText(const QString& label, const QString& name, const QString& initial,
                std::function<void(const QString&)> edited);
  Field addChoice(const QString& label, const QString& name, const QStringList& items, int current,
                  std::function<void(int)> chosen);
  Field addToggle(const QString& label, const QString& name, bool on, std::function<void(bool)> toggled);
  QLabel* addNote(const QString& text);
  // A widget of the caller's among the fields, in order.
  void addWidget(QWidget* widget);
  void setFooter(const QString& text);
  // Completes the sheet over `form`: its problem shows and gates Save, and
  // `update` (which shows or hides fields) runs now and, with `refresh`, at
  // every change of the form.
  void finish(SectionFormModel& form, std::function<void()> update = {});
  void refresh();
  void setShowsProblemAtOnce(bool on) { touched_ = on; }

 private:
  QVBoxLayout* fields_ = nullptr;
  QLabel* footer_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* save_ = nullptr;
  std::function<std::optional<QString>()> problemOf_;
  bool touched_ = false;
};

}  // namespace vindle::app
