#include <cstdint>
#include <string>
#include <string_view>

#include "tunnel_state_record.h"

// Root reads a crashed helper's records at every start and at `--cleanup`:
// the state file the service user may have written, and the takeover's own
// record. The first byte chooses which reader gets the rest; the merge of an
// edited resolv.conf takes the rest split in three at NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto state = vindle::tunnel::parseTunnelStateRecord(text)) {
        // Only one of the helper's own device names comes out of it.
        if (!state->tunName.empty() && !state->tunName.starts_with("vindle")) __builtin_trap();
        if (state->tunName.size() >= 16) __builtin_trap();
      }
      break;
    case 1:
      if (auto record = vindle::tunnel::parseResolvConfRecord(text)) {
        // Never a mode that lets others write the file root restores.
        if ((record->mode & 022) != 0) __builtin_trap();
        if (record->kind != "file" && record->kind != "symlink" && record->kind != "absent") __builtin_trap();
        auto again = vindle::tunnel::parseResolvConfRecord(vindle::tunnel::resolvConfRecordText(*record));
        if (!again || again->written != record->written || again->mode != record->mode) __builtin_trap();
      }
      break;
    default: {
      size_t first = text.find('\0');
      size_t second = first == std::string_view::npos ? first : text.find('\0', first + 1);
      if (second == std::string_view::npos) break;
      auto original = text.substr(0, first);
      auto current = text.substr(first + 1, second - first - 1);
      auto written = text.substr(second + 1);
      if (auto merged = vindle::tunnel::mergedResolvConf(original, current, written)) {
        // The original comes back whole, first.
        if (!std::string_view(*merged).starts_with(original)) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
