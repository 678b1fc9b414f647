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

  bool autoSelectFastest() const;
  void setAutoSelectFastest(bool on);
  bool autoHeal() const;
  void setAutoHeal(bool on);
  void toggleAutoSelectFastest() { setAutoSelectFastest(!autoSelectFastest()); }
  void toggleAutoHeal() { setAutoHeal(!autoHeal()); }

 private:
  storage::AppGroupStore& store_;
};

}  // namespace vindle::rules
