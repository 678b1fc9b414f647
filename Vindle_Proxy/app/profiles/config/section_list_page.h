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

struct ListRowLook {
  QString headline;
  QString summary;
  std::vector<std::pair<QString, QColor>> badges;
  std::optional<bool> enabled;  // a switch at the row's start, when set
};

class SectionListPage final : public QWidget {
  Q_OBJECT
 public:
  struct Hooks {
    QString title;
    std::function<std::vector<ListRowLook>()> rows;
    std::function<bool()> add;  // presents the add sheet; true when something was added
    std::function<void(int position)> remove;
    std::function<void(int from, int to)> move;  // none: the section has no order
    std::function<void(int position, bool on)> setEnabled;
    QString emptyText;
    QString footer;
    // A link under the footer to a screen of its own (none: no link).
    QString linkText;
    std::function<void()> openLink;
  };
  explicit SectionListPage(Hooks hooks, QWidget* parent = nullptr);
  void rebuild();

 private:
  Hooks hooks_;
  QVBoxLayout* rows_ = nullptr;
};

}  // namespace vindle::app
