#pragma once

// The code that guards the Wi-Fi upload server: six random digits, compared
// in constant time; an address that sent too many wrong codes is refused for
// a while, too many wrong codes in all replace the code, and a code that let
// an upload in is spent (a new one replaces it). However many addresses a
// guesser uses, the codes looked at in all are bounded too: after
// `wrongInAllPerBlock` wrong codes within `block`, every address is refused
// until the oldest of them is older than that.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "support/clock.h"

namespace vindle::lan {

// Six decimal digits (leading zeros kept), uniform, from the system's
// random source.
std::string randomUploadCode();

class UploadGate {
 public:
  struct Limits {
    int wrongPerAddress = 5;             // the next code from that address is refused
    std::chrono::seconds block{60};      // for this long after its last wrong code
    int wrongBeforeNewCode = 20;         // wrong codes in all before the code is replaced
    std::size_t trackedAddresses = 1024; // addresses remembered at most
    int wrongInAllPerBlock = 30;         // wrong codes from all addresses within `block`
  };
  enum class Verdict { accepted, wrong, throttled };

  explicit UploadGate(const Clock& clock, std::function<std::string()> codeSource = randomUploadCode);
  UploadGate(const Clock& clock, Limits limits, std::function<std::string()> codeSource = randomUploadCode);

  const std::string& code() const { return code_; }
  // Checks a submitted code from `address`. A throttled address is refused
  // before its code is looked at. Counts a wrong code (and may replace the
  // current code: see codeChanges()).
  Verdict check(const std::string& address, std::string_view submitted);
  // The accepted code has been used: a new one replaces it.
  void spend();
  // How often the code has been replaced since construction.
  std::size_t codeChanges() const { return changes_; }

 private:
  struct Strikes {
    int wrong = 0;
    Clock::MonoTime last;
  };
  void replaceCode();
  void forgetExpired(Clock::MonoTime now);

  const Clock& clock_;
  Limits limits_;
  std::function<std::string()> source_;
  std::string code_;
  std::set<std::string> used_;  // every code of this run, never handed out again
  std::map<std::string, Strikes> strikes_;
  std::deque<Clock::MonoTime> recentWrong_;  // the last wrongInAllPerBlock wrong codes' times
  int wrongInAll_ = 0;
  std::size_t changes_ = 0;
};

}  // namespace vindle::lan
