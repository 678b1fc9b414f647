#include "rules/smart_connect_settings.h"

#include "storage/settings_store.h"

namespace vindle::rules {

bool SmartConnectSettings::autoSelectFastest() const { return store_.smartConnectAutoSelectFastest(); }
void SmartConnectSettings::setAutoSelectFastest(bool on) { store_.setSmartConnectAutoSelectFastest(on); }
bool SmartConnectSettings::autoHeal() const { return store_.smartConnectAutoHeal(); }
void SmartConnectSettings::setAutoHeal(bool on) { store_.setSmartConnectAutoHeal(on); }

}  // namespace vindle::rules
