// HTTP CONNECT client messages and the reader of the proxy's answer. Pure
// bytes, no I/O.
//
//   CONNECT host:port HTTP/1.1        (an IPv6 literal in brackets)
//   Host: host:port
//   Proxy-Authorization: Basic ...    (when user and password are both set)
//   Proxy-Connection: Keep-Alive
//   (empty line)
//
// The answer is read up to its empty line; any 2xx status opens the tunnel,
// and bytes after the empty line already belong to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "alt_types.h"
#include "socks5_codec.h"

namespace vc::alt {

inline constexpr std::size_t kHttpReplyCap = 8192;

// Nothing for a host that is empty or holds spaces or control bytes.
std::optional<Bytes> http_connect_request(const std::string& host, std::uint16_t port,
                                          const std::optional<std::string>& username,
                                          const std::optional<std::string>& password);

// need_more until the header's empty line is in (invalid when it is not
// within kHttpReplyCap bytes); ok for a 2xx status, refused for another one
// (value: hundreds digit), invalid for a line that is no HTTP/1 status or a
// head the shared HTTP/1 reader refuses (bare line ends, NUL, bad fields).
// consumed counts the header through its empty line.
ReplyRead read_http_connect_reply(std::span<const std::uint8_t> in);

}  // namespace vc::alt
