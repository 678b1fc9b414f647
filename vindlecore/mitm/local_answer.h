// Answers the engine gives an intercepted request itself: a map-local file,
// a refusal by the router's reject rules, a redirect or a fixed small reply
// of a URL rewrite; and the in-place rewrite of a request's target.
#pragma once

#include <stddef.h>

#include <optional>
#include <string>
#include <string_view>

#include "mitm/rules.h"

namespace vc::mitm {

// The largest map-local response (header and file).
inline constexpr size_t kMapLocalCapacity = 524288;

// The complete response for the first map-local rule matching the URL; none
// when no rule matches or its file is missing, too large, not a regular
// file, or not inside the "MapLocal" folder of `folder` (no "..", no
// absolute names, no symbolic links on the way).
std::optional<std::string> map_local_response(const Rules& rules, std::string_view url, const std::string& folder,
                                              size_t capacity = kMapLocalCapacity);

struct LocalAnswer {
  bool answered = false;
  std::string response;  // empty for a drop: the connection closes without a reply
};
// Map-local, then the router's reject rules, then URL rewrites that answer.
LocalAnswer local_answer(const Rules& rules, std::string_view url, std::string_view user_agent,
                         const std::string& folder);

// The new request target of the first matching URL rewrite when it rewrites
// in place; none otherwise (or when it expands to nothing).
std::optional<std::string> rewritten_target(const Rules& rules, std::string_view url);

// The content type of a file name by its extension.
const char* content_type_for(std::string_view file);

// The 302 a script answers a cross-host URL with.
std::string redirect_response(int status, std::string_view location);

}  // namespace vc::mitm
