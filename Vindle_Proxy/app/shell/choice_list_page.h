#pragma once

// Picks one string of a fixed list, with a checkmark on the current one.

#include <QStringList>

#include <functional>

#include "app/shell/sectioned_page.h"

namespace vindle::app {

// Picks one string of a fixed list; the value belongs to the caller.
class ChoiceListPage final : public SectionedPage {
  Q_OBJECT
 public:
  ChoiceListPage(const QString& title, QStringList options, std::function<QString()> value,
                 std::function<void(const QString&)> choose, QWidget* parent = nullptr);
  // How an option reads on its row; unset, the option itself.
  void setOptionTitles(std::function<QString(const QString&)> title);

 protected:
  void rebuild() override;

 private:
  QStringList options_;
  std::function<QString()> value_;
  std::function<void(const QString&)> choose_;
  std::function<QString(const QString&)> optionTitle_;
};

}  // namespace vindle::app
