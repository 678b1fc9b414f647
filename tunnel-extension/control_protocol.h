#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::tunnel {

// The control protocol of vindleproxy-tunnel, spoken by the application (and
// the command line) with the privileged helper.
//
// Transport: a Unix-domain SOCK_SEQPACKET socket, by default
// /run/vindleproxy/control.sock. The directory is 0750 and the socket 0660,
// both of group "vindleproxy" when that group exists; the helper also checks
// every connecting peer (SO_PEERCRED / SO_PEERGROUPS): root or a member of the
// group. One record is one message; a record longer than kControlMaxMessage
// bytes is refused.
//
// Record layout, integers big-endian:
//   offset 0      1 byte   version, kControlVersion (1)
//   offset 1      1 byte   type: 1 request, 2 reply, 3 event
//   offset 2      2 bytes  reserved, zero
//   offset 4      4 bytes  id: chosen by the client for a request and echoed in
//                          its reply; 0 in events and in replies to records
//                          whose id could not be read
//   offset 8      1 byte   length K of the kind, 1 to 32
//   offset 9      K bytes  kind, ASCII
//   offset 9 + K  rest     body, UTF-8 text, may be empty
//
// Requests: "stats" (reply body: the statistics JSON), "reload" (re-read the
// stored configuration and hot-reload the engine; "ok" only when the engine
// took it, otherwise "error" with the reason), "smartdns" (re-read the Smart
// DNS settings: the engine's configuration is rebuilt as for "reload"),
// "start", "stop", "status" (reply body: the state event body
// below). A request kind is trimmed of white space and lower-cased before it
// is looked at, so " Stats\n" is "stats".
//
// "start": the body is empty or a JSON object of start options. The
// application sends "appGroup", "serverId", "serverHost", "serverPort",
// "serverType" and "routingMode", and with "serverId" also "credentials": an
// object of server id to password and of "<server id>:<field>" to the
// server's other secrets (WireGuard keys, secret options; empty when it has
// none) and, when one is stored, "local-proxy-password" (what LAN clients of
// the local proxy give), since the helper's service user cannot read the
// owner's credential file. "credentials" is taken out first and never logged; of the
// rest only the key list, "routingMode" and "serverHost" with "serverType"
// appear in the log. Everything else comes from the stored settings, except
// that a start naming "serverId" runs that server or fails. The reply comes
// when the start has finished: "ok" with the "connected" state body once the
// engine reads the device and the routes and the resolver point at it, or
// "error" with the reason; a start still running after kControlStartBound
// fails with "the start did not finish in time". After a failed start the
// helper exits. One tunnel per
// helper: a second "start" is an "error" with the body "the tunnel was
// already started", which the application takes as "already connected".
// "stop": the body is empty or {"reason": <integer>} (the stop reason pushed
// with "disconnected"; 1, the user, when absent). The reply "ok" comes first;
// then the helper tears the tunnel down, pushes "disconnected" and exits.
//
// Replies carry one of these kinds:
//   "ok"           the request succeeded; the body is its result (may be empty)
//   "error"        the request was understood but failed; the body says why
//   "unsupported"  the kind is unknown; the body repeats it
//   "malformed"    the record could not be decoded; the body names the fault
//
// Events (pushed to every connected client): kind "state", body a JSON object
// {"state": "connecting" | "connected" | "reasserting" | "disconnected"} with
// "stopReason": <integer> added to "disconnected".
// Kind "notification", body {"script", "title", "subtitle", "body"} (texts,
// each may be empty): a script's notification for the person at the
// desktop, only the texts the script gave, at most one a second per script.
inline constexpr std::uint8_t kControlVersion = 1;
// 128 KiB: a start request carries the server's secrets, a client
// certificate chain (PEM or PKCS#12) among them. Well inside the default
// socket send buffer, so one record always goes in one send.
inline constexpr size_t kControlMaxMessage = 128 * 1024;
inline constexpr size_t kControlHeaderSize = 9;
inline constexpr size_t kControlMaxKind = 32;
// The helper's exit status when another helper still holds the tunnel (one
// that is leaving after its stop, say): whoever started it may try again.
inline constexpr int kHelperBusyExitStatus = 75;

// How long the helper lets a "start" run before it answers that it did not
// finish in time (and ends, as after any failed start): a start with a
// profile of a million rules took up to 100 s on a loaded machine. A client waits
// for the reply this long and kControlReplyMargin more, so a start is never
// reported as failed while the helper is still making it.
inline constexpr std::chrono::seconds kControlStartBound{180};
// What a client adds to a bound the helper keeps: the reply's way back and a
// busy machine's scheduling.
inline constexpr std::chrono::seconds kControlReplyMargin{15};

// Who is on the other end of a control connection, and the helper's check of
// it (the client side asks the same question of itself).
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, when the kernel reports them
};

// Root, or a member (primary or supplementary) of `group`.
bool isAuthorizedPeer(const PeerCredentials& peer, std::optional<gid_t> group);

enum class ControlMessageType : std::uint8_t { request = 1, reply = 2, event = 3 };

struct ControlMessage {
  ControlMessageType type = ControlMessageType::request;
  std::uint32_t id = 0;
  std::string kind;
  std::string body;
  bool operator==(const ControlMessage&) const = default;
};

struct ControlDecodeResult {
  std::optional<ControlMessage> message;
  std::string error;        // why decoding failed
  std::uint32_t id = 0;     // the id, when the header was readable
};

// Empty when the message cannot be encoded (kind empty or too long, record too large).
std::vector<std::uint8_t> encodeControlMessage(const ControlMessage& message);
ControlDecodeResult decodeControlMessage(std::string_view record);

// Trims white space and line breaks and lower-cases; empty for text that is no
// valid UTF-8.
std::string normalizeControlKind(std::string_view kind);

enum class TunnelState { connecting, connected, reasserting, disconnected };
std::string_view tunnelStateName(TunnelState state);
std::string stateEventBody(TunnelState state, std::optional<int> stopReason);

struct NotificationEvent {
  std::string script;
  std::string title;
  std::string subtitle;
  std::string body;
  bool operator==(const NotificationEvent&) const = default;
};
// Texts longer than the event allows (script 128, title and subtitle 256,
// body 1024 bytes) are cut at a character boundary.
std::string notificationEventBody(const NotificationEvent& event);
// Nullopt unless the body is a JSON object; fields that are not texts are empty.
std::optional<NotificationEvent> notificationFromEventBody(std::string_view body);

}  // namespace vindle::tunnel
