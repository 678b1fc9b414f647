#pragma once

// The alerts the main window raises from the controller's flags: the helper
// approval ("Allow the Vindle Proxy Tunnel Helper") and the notification
// prompt ("Stay informed"). One is offered at a time; answering by any
// button closes it.

#include <QObject>
#include <QString>
#include <QStringList>

#include "app_models/shell/services.h"

namespace vindle::app {

class PromptsModel final : public QObject {
  Q_OBJECT
 public:
  enum class Prompt { none, extensionApproval, notificationPriming };

  explicit PromptsModel(Connection& connection, QObject* parent = nullptr);

  Prompt current() const;
  // Keys of the main string table.
  QString title() const;
  QString message() const;
  QStringList buttons() const;  // the last one has the cancel role
  // Answers the current prompt with button `index` (as in buttons()).
  void choose(int index);

 signals:
  void changed();

 private:
  void onConnectionChanged();

  Connection& connection_;
  bool approvalAnswered_ = false;  // until the controller lowers its flag
};

}  // namespace vindle::app
