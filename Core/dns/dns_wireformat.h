#pragma once

// DNS messages as the resolver clients need them: one standard query
// (RFC 1035, recursion desired, no EDNS unless asked), and tolerant readers of
// A, AAAA and HTTPS (ECH) answers. Readers never fail: a message they cannot
// read gives an empty list or nothing, a damaged answer section the records
// read before the damage. Every function is pure.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/dns_message.h"

namespace vindle::dns {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

using dnsmsg::kHeaderSize;
using dnsmsg::kTypeA;
using dnsmsg::kTypeAAAA;
using dnsmsg::kTypeHTTPS;
inline constexpr std::uint16_t kSvcParamECH = 5;

namespace wire {

// The query for `name` (split at ".", empty labels dropped, bytes as given) of
// `type`, with `id` or 16 random bits. Nothing when a label is longer than 63
// bytes or the encoded name longer than 255: such a name cannot be asked.
// `edns` appends an OPT record announcing a 4096-byte UDP payload.
std::optional<Bytes> makeQuery(std::string_view name, std::uint16_t type,
                               std::optional<std::uint16_t> id = std::nullopt, bool edns = false);

// The transformed RDATA of every answer of `type`, in answer order; records the
// transform refuses are left out.
using Transform = std::function<std::optional<std::string>(ByteView rdata)>;
std::vector<std::string> records(ByteView message, std::uint16_t type, const Transform& transform);
std::vector<std::string> aRecords(ByteView message);
std::vector<std::string> aaaaRecords(ByteView message);
// Reads the addresses of `type` (1 or 28); AAAA for 28, A for anything else.
std::vector<std::string> addressRecords(ByteView message, std::uint16_t type);

// "192.0.2.1" for exactly 4 bytes.
std::optional<std::string> ipv4Text(ByteView rdata);
// Eight lower-case hexadecimal groups without "::" compression, for exactly 16
// bytes ("2001:db8:0:0:0:0:0:1").
std::optional<std::string> ipv6Text(ByteView rdata);

// The first non-empty ech parameter of the HTTPS answers, in answer order.
std::optional<Bytes> echConfigList(ByteView message);
// The ech parameter of one HTTPS record whose RDATA is message[start, start+length).
std::optional<Bytes> echParameter(ByteView message, std::size_t start, std::size_t length);

// The message identifier, QR bit and response code of a header; nothing for
// fewer than 12 bytes.
std::optional<std::uint16_t> messageId(ByteView message);
std::optional<int> responseCode(ByteView message);

// Whether `reply` answers `query`: same identifier, QR set, and the same first
// question (name compared without regard to ASCII case, type and class equal).
bool answersQuery(ByteView reply, ByteView query);

}  // namespace wire
}  // namespace vindle::dns
