#pragma once

// Links and logos of directory entries, without downloaded artwork: the page
// opened for an entry (its one-tap setup page with the client and callback
// items, or its web site), the accent colour and the monogram.

#include <optional>
#include <string>
#include <string_view>

#include "providers/provider_directory.h"

namespace vindle::providers {

inline constexpr std::string_view kConnectClient = "vindleproxy";
inline constexpr std::string_view kConnectCallback = "vindleproxy://import";

std::optional<std::string> connectLinkURL(const Provider& provider);
bool supportsOneTap(const Provider& provider);

// "#" and six upper-case hex digits, or nullopt.
std::optional<std::string> normalizedHex(std::string_view text);
std::string paletteHex(std::string_view id);
std::string accentHex(const Provider& provider);
std::string monogram(const Provider& provider);
std::string logoAssetName(const Provider& provider);

}  // namespace vindle::providers
