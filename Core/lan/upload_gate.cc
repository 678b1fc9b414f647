#include "lan/upload_gate.h"

#include <cstdint>
#include <cstdio>

#include "lan/random_bytes.h"
#include "lan/request_reader.h"

namespace vindle::lan {

std::string randomUploadCode() {
  // Rejection sampling: the largest multiple of 10^6 below 2^32 keeps every
  // code equally likely.
  constexpr std::uint32_t kLimit = 4294000000u;
  std::uint32_t value = 0;
  do {
    unsigned char bytes[4];
    fillRandom(bytes, sizeof bytes);
    value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
            bytes[3];
  } while (value >= kLimit);
  char text[8];
  std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value % 1000000u));
  return text;
}

UploadGate::UploadGate(const Clock& clock, std::function<std::string()> codeSource)
    : UploadGate(clock, Limits{}, std::move(codeSource)) {}

UploadGate::UploadGate(const Clock& clock, Limits limits, std::function<std::string()> codeSource)
    : clock_(clock), limits_(limits), source_(std::move(codeSource)) {
  code_ = source_();
  used_.insert(code_);
}

UploadGate::Verdict UploadGate::check(const std::string& address, std::string_view submitted) {
  auto now = clock_.monotonic();
  forgetExpired(now);
  auto found = strikes_.find(address);
  if (found != strikes_.end() && found->second.wrong >= limits_.wrongPerAddress) return Verdict::throttled;
  if (recentWrong_.size() >= static_cast<std::size_t>(limits_.wrongInAllPerBlock)) return Verdict::throttled;
  if (constantTimeEqual(trimmed(submitted), code_)) return Verdict::accepted;
  recentWrong_.push_back(now);
  if (found == strikes_.end() && strikes_.size() < limits_.trackedAddresses) {
    found = strikes_.emplace(address, Strikes{}).first;
  }
  if (found != strikes_.end()) {
    ++found->second.wrong;
    found->second.last = now;
  }
  if (++wrongInAll_ >= limits_.wrongBeforeNewCode) replaceCode();
  return Verdict::wrong;
}

void UploadGate::spend() { replaceCode(); }

void UploadGate::replaceCode() {
  // A code once handed out never comes back within this run. Should the
  // source keep repeating itself the last code it gave is taken.
  std::string next = source_();
  for (int tries = 0; used_.count(next) && tries < 64; ++tries) next = source_();
  used_.insert(next);
  code_ = std::move(next);
  wrongInAll_ = 0;
  ++changes_;
}

void UploadGate::forgetExpired(Clock::MonoTime now) {
  while (!recentWrong_.empty() && now - recentWrong_.front() >= limits_.block) recentWrong_.pop_front();
  for (auto it = strikes_.begin(); it != strikes_.end();) {
    if (now - it->second.last >= limits_.block) {
      it = strikes_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vindle::lan
