#pragma once

// Shadowsocks AEAD ciphers without I/O: the method table, key derivation, the
// TCP chunk stream in both directions (classic AEAD and 2022 single-key
// headers) and the UDP relay packet format. The stream layer and the tests'
// servers stack these codecs on sockets; nothing here reads or writes one.

#include <openssl/aead.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/clock.h"

namespace vc::ss {

enum class Cipher : std::uint32_t { aes128gcm = 0, aes192gcm = 1, aes256gcm = 2, chacha20poly1305 = 3 };

struct Method {
  std::string_view name;  // canonical name
  Cipher cipher;
  size_t key_size;  // key, subkey and salt bytes
  bool is2022;
};

// The method used when a configuration names none.
inline constexpr std::string_view kDefaultMethod = "chacha20-ietf-poly1305";

// Looks a method up by its exact name. An empty name gives the default method;
// an unknown or misspelt name gives nullopt, never another cipher, and sets
// *error (when given) to a message naming the method.
std::optional<Method> findMethod(std::string_view name, std::string* error = nullptr);

enum class Error {
  none = 0,
  unknownMethod,
  invalidKey,
  saltGeneration,
  subkeyDerivation,
  invalidDestination,
  ss2022InitialHeader,
  lengthEncrypt,
  payloadEncrypt,
  ss2022ResponseHeaderDecrypt,
  invalidSs2022ResponseHeader,
  invalidSs2022ResponseLength,
  ss2022ResponsePayloadDecrypt,
  lengthDecrypt,
  invalidPayloadLength,
  payloadDecrypt,
  ss2022RequestHeaderDecrypt,
  invalidSs2022RequestHeader,
  invalidPacket,
  packetDecrypt,
  packetTooLarge,
  replayedPacket,
};

// The log text of an error (without the "[SS] error: " prefix).
const char* errorText(Error e);

// Maximum payload of one chunk.
inline constexpr size_t kClassicMaxChunk = 0x3FFF;
inline constexpr size_t k2022MaxChunk = 0xFFFF;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kNonceSize = 12;
// Accepted clock difference of 2022 headers, in seconds, either way.
inline constexpr std::int64_t k2022TimeWindow = 30;

// A key that is wiped when it goes away.
class Key {
 public:
  Key() = default;
  Key(std::span<const std::uint8_t> bytes);
  ~Key();
  Key(const Key& other) : Key(other.bytes()) {}
  Key& operator=(const Key& other);
  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
  size_t size() const { return size_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
  size_t size_ = 0;
};

// The master key of a method from the configured password. Classic methods use
// the MD5 chain (OpenSSL's EVP_BytesToKey with one iteration); 2022 methods
// take a Base64 key of exactly the method's size (standard or URL-safe alphabet,
// white space ignored, decoding stops at the first "=" and only padding may
// follow it). Returns nullopt when a 2022 key does not decode to exactly the
// method's size, which callers report as Error::invalidKey.
std::optional<Key> deriveMasterKey(const Method& method, std::string_view password);

// Per-session subkey from the master key and the session's salt (classic:
// HKDF-SHA1 with "ss-subkey"; 2022: BLAKE3 key derivation over key || salt).
std::optional<Key> deriveSubkey(const Method& method, const Key& master, std::span<const std::uint8_t> salt);

// One AEAD key with its nonce counter (12 bytes, little-endian, starts at 0,
// raised after every seal or open).
class Aead {
 public:
  Aead() = default;
  ~Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  bool init(Cipher cipher, const Key& key);
  bool ready() const { return ready_; }
  // Appends the sealed form (plaintext + 16-byte tag) to out.
  bool seal(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
  // Opens in (ciphertext + tag) into out (resized to the plaintext).
  bool open(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
  // The same into out, which has room for in.size() - 16 bytes and does not
  // overlap in.
  bool open(std::span<const std::uint8_t> in, std::uint8_t* out);
  // Explicit nonce forms (UDP packets); the counter is not used.
  bool sealWithNonce(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
                     std::vector<std::uint8_t>& out);
  bool openWithNonce(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> in,
                     std::vector<std::uint8_t>& out);
  const std::array<std::uint8_t, kNonceSize>& nonce() const { return nonce_; }

 private:
  void raiseNonce();
  void reset();

  EVP_AEAD_CTX ctx_{};
  bool ready_ = false;
  std::array<std::uint8_t, kNonceSize> nonce_{};
};

// A destination in the SOCKS address form: type 1 (4 bytes), 3 (length byte and
// name), 4 (16 bytes), then a big-endian port.
struct Address {
  enum Type : std::uint8_t { ipv4 = 1, domain = 3, ipv6 = 4 };
  Type type = domain;
  std::string host;                     // domain names
  std::array<std::uint8_t, 16> ip{};    // first 4 bytes for IPv4
  std::uint16_t port = 0;

  static Address fromIPv4(std::array<std::uint8_t, 4> a, std::uint16_t port);
  static Address fromIPv6(std::array<std::uint8_t, 16> a, std::uint16_t port);
  static Address fromDomain(std::string name, std::uint16_t port);
  bool operator==(const Address&) const = default;
};

// Appends the address; false for a domain that is empty or over 255 bytes.
bool encodeAddress(const Address& a, std::vector<std::uint8_t>& out);
// Parses an address at the front of in. Returns the bytes used, or 0 when in is
// truncated or the type is unknown.
size_t decodeAddress(std::span<const std::uint8_t> in, Address& out);

// Which side of a connection an encoder or decoder works for.
enum class Side {
  client,  // encodes requests, decodes responses
  server,  // decodes requests, encodes responses
};

// Sealing side of one direction of a TCP connection.
class StreamEncoder {
 public:
  StreamEncoder(const Method& method, const Key& master, Side side, const vindle::Clock& clock);

  // Client: the destination carried by the request header.
  void setTarget(const Address& target) { target_ = target; }
  // Server, 2022 methods: the client's request salt echoed in the response header.
  void setRequestSalt(std::span<const std::uint8_t> salt) { request_salt_.assign(salt.begin(), salt.end()); }

  // Appends the encrypted form of payload to out. The first call also sends
  // the salt and, on a client, the request header (an empty payload then sends
  // the header alone, with random padding under 2022). A server's first empty
  // call sends nothing. Errors are final.
  Error encode(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

  std::span<const std::uint8_t> salt() const { return salt_; }
  bool started() const { return started_; }

 private:
  Error begin(std::vector<std::uint8_t>& out);
  Error sealChunks(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
  Error sealChunk(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
  Error clientHeader(std::span<const std::uint8_t>& payload, std::vector<std::uint8_t>& out);
  Error serverHeader(std::span<const std::uint8_t>& payload, std::vector<std::uint8_t>& out);

  Method method_;
  Key master_;
  Side side_;
  const vindle::Clock& clock_;
  Address target_;
  std::vector<std::uint8_t> request_salt_;
  std::vector<std::uint8_t> salt_;
  Aead aead_;
  bool started_ = false;
  Error error_ = Error::none;
};

// Where a decoder puts the payload it opens: straight into `room` (a
// reader's buffer) while each chunk fits whole in what is left of it, and
// from the first one that does not on, in order, appended to `held`.
struct PlainOut {
  std::span<std::uint8_t> room;
  size_t filled = 0;  // bytes of room written
  std::vector<std::uint8_t>* held;
};

// Opening side of one direction of a TCP connection. Accepts ciphertext in
// slices of any size and returns the plaintext as soon as whole chunks arrive.
class StreamDecoder {
 public:
  StreamDecoder(const Method& method, const Key& master, Side side, const vindle::Clock& clock);

  // Client, 2022 methods: the salt our request was sent with.
  void setRequestSalt(std::span<const std::uint8_t> salt) { request_salt_.assign(salt.begin(), salt.end()); }

  // Consumes all of in; appends decrypted payload to plaintext. Errors are final.
  Error decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& plaintext);
  // The same with the payload opened into out (see PlainOut).
  Error decode(std::span<const std::uint8_t> in, PlainOut& out);

  // Server: the request's destination, once its header was read.
  const std::optional<Address>& target() const { return target_; }
  // The peer's salt, once received.
  std::span<const std::uint8_t> salt() const { return salt_; }
  // Bytes received but not yet forming a whole unit.
  size_t buffered() const { return pending_.size(); }
  // Bytes still to come before the unit being received is whole.
  size_t missing() const { return need() - pending_.size(); }

 private:
  enum class Stage { salt, fixedHeader, firstPayload, length, payload };
  Error step(std::span<const std::uint8_t> unit, PlainOut& out);
  Error fixedHeader(std::span<const std::uint8_t> unit);
  Error firstPayload(std::span<const std::uint8_t> unit, PlainOut& out);
  Error payload(std::span<const std::uint8_t> unit, PlainOut& out);
  size_t need() const;

  Method method_;
  Key master_;
  Side side_;
  const vindle::Clock& clock_;
  std::vector<std::uint8_t> request_salt_;
  std::vector<std::uint8_t> salt_;
  std::optional<Address> target_;
  Aead aead_;
  Stage stage_ = Stage::salt;
  size_t pending_length_ = 0;
  std::vector<std::uint8_t> pending_;  // at most one unit, never whole
  std::vector<std::uint8_t> scratch_;
  Error error_ = Error::none;
};

// Largest UDP payload a relay packet may carry.
inline constexpr size_t kMaxUdpPacket = 65507;

// The Shadowsocks UDP relay packet format as servers speak it on their UDP
// port. Classic: salt, then the AEAD (subkey of that salt, nonce 0) of the
// address and the datagram. 2022 (AES methods): a 16-byte AES-encrypted header
// of session id and packet id, then the AEAD of the main header, address and
// datagram, with the session's subkey and the header's last 12 bytes as nonce.
class UdpCodec {
 public:
  UdpCodec(const Method& method, const Key& master, Side side, const vindle::Clock& clock);
  ~UdpCodec();

  // Seals one datagram for the given address (destination from a client,
  // source from a server) into out (replaced).
  Error seal(const Address& address, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
  // Opens one packet. A 2022 client checks the server's header (type, time
  // window, our session id) and refuses replayed packet ids.
  Error open(std::span<const std::uint8_t> packet, Address& address, std::vector<std::uint8_t>& payload);

  std::uint64_t sessionId() const { return session_id_; }

 private:
  struct PeerSession;
  Error open2022(std::span<const std::uint8_t> packet, Address& address, std::vector<std::uint8_t>& payload);
  Error seal2022(const Address& address, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

  Method method_;
  Key master_;
  Side side_;
  const vindle::Clock& clock_;
  std::uint64_t session_id_ = 0;
  std::uint64_t next_packet_id_ = 0;
  // Server side of 2022: the client session we answer.
  std::uint64_t client_session_id_ = 0;
  bool have_client_session_ = false;
  Key own_subkey_;
  std::vector<PeerSession> peers_;
};

}  // namespace vc::ss
