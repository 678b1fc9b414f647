#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vindle {

// Base64 as links and subscription bodies carry it: "-" and "_" read as "+"
// and "/", CR and LF dropped, surrounding white space trimmed, missing "="
// padding added; nothing for text that is still not standard base64.
std::optional<std::string> decodeBase64URLData(std::string_view text);

// The same, and the bytes must be valid UTF-8 text.
std::optional<std::string> decodeBase64URLText(std::string_view text);

}  // namespace vindle
