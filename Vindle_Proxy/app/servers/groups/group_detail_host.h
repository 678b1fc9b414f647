#pragma once

// One group's detail page over the shared group store, with "Edit Group…"
// leading to the edit sheet (offered only for the active profile's groups).

#include <QString>

class QWidget;

namespace vindle::app {

class PolicyGroups;
class ToastCenter;

QWidget* makeGroupDetailHost(PolicyGroups& groups, ToastCenter& toasts, const QString& tag);

}  // namespace vindle::app
