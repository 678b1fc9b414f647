#include "rules/smart_connect_settings.h"

#include "storage/settings_store.h"

namespace vindle::rules {

bool SmartConnectSettings::autoSelectFastest() const { return store_.smartConnectAutoSelectFastest(); }
bool SmartConnectSettings::setAutoSelectFastest(bool on) { return store_.setSmartConnectAutoSelectFastest(on); }
bool SmartConnectSettings::autoHeal() const { return store_.smartConnectAutoHeal(); }
bool SmartConnectSettings::setAutoHeal(bool on) { return store_.setSmartConnectAutoHeal(on); }

}  // namespace vindle::rules
