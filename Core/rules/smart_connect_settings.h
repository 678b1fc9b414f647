#pragma once

// The two smart-connect switches (pick the fastest server, repair a broken
// connection), kept in the shared defaults suite where backup and restore
// find them by key. Absent means off; a toggle stores the opposite of what
// is stored.

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::rules {

class SmartConnectSettings {
 public:
  explicit SmartConnectSettings(storage::AppGroupStore& store) : store_(store) {}

  // Each change is true when the settings file holds it; false leaves the
  // stored switch as it was.
  bool autoSelectFastest() const;
  [[nodiscard]] bool setAutoSelectFastest(bool on);
  bool autoHeal() const;
  [[nodiscard]] bool setAutoHeal(bool on);
  [[nodiscard]] bool toggleAutoSelectFastest() { return setAutoSelectFastest(!autoSelectFastest()); }
  [[nodiscard]] bool toggleAutoHeal() { return setAutoHeal(!autoHeal()); }

 private:
  storage::AppGroupStore& store_;
};

}  // namespace vindle::rules
