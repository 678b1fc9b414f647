#include "crypto/shadowsocks_cipher.h"

#include <openssl/aes.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/md5.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/byte_order.h"
#include "common/target_codec.h"
#include "crypto/blake3.h"
#include "support/base64.h"

namespace vc::ss {
namespace {

constexpr Method kMethods[] = {
    {"aes-128-gcm", Cipher::aes128gcm, 16, false},
    {"aes-192-gcm", Cipher::aes192gcm, 24, false},
    {"aes-256-gcm", Cipher::aes256gcm, 32, false},
    {"chacha20-ietf-poly1305", Cipher::chacha20poly1305, 32, false},
    {"2022-blake3-aes-128-gcm", Cipher::aes128gcm, 16, true},
    {"2022-blake3-aes-256-gcm", Cipher::aes256gcm, 32, true},
};

// Other spellings accepted for the same methods.
struct Alias {
  std::string_view name;
  std::string_view canonical;
};
constexpr Alias kAliases[] = {
    {"chacha20-poly1305", "chacha20-ietf-poly1305"},
    {"blake3-aes-128-gcm", "2022-blake3-aes-128-gcm"},
    {"blake3-aes-256-gcm", "2022-blake3-aes-256-gcm"},
};

constexpr std::string_view k2022SubkeyContext = "shadowsocks 2022 session subkey";
constexpr std::uint8_t k2022RequestType = 0;
constexpr std::uint8_t k2022ResponseType = 1;
constexpr size_t k2022RequestFixed = 1 + 8 + 2;
// A classic first chunk and a 2022 variable header stay at or under this.
constexpr size_t kHeaderChunkCap = 16383;

const EVP_AEAD* aeadFor(Cipher c) {
  switch (c) {
    case Cipher::aes128gcm: return EVP_aead_aes_128_gcm();
    case Cipher::aes192gcm: return EVP_aead_aes_192_gcm();
    case Cipher::aes256gcm: return EVP_aead_aes_256_gcm();
    case Cipher::chacha20poly1305: return EVP_aead_chacha20_poly1305();
  }
  return nullptr;
}

std::int64_t unixNow(const vindle::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}


bool withinWindow(std::int64_t stamp, std::int64_t now) {
  std::int64_t diff = stamp > now ? stamp - now : now - stamp;
  return diff <= k2022TimeWindow;
}

bool randomBytes(std::uint8_t* p, size_t n) { return n == 0 || RAND_bytes(p, n) == 1; }

// 1 to 16 bytes of random padding for a 2022 header that carries no payload.
size_t paddingLength() {
  std::uint8_t b = 0;
  RAND_bytes(&b, 1);
  return static_cast<size_t>(b & 0x0F) + 1;
}

}  // namespace

std::optional<Method> findMethod(std::string_view name, std::string* error) {
  std::string_view wanted = name.empty() ? kDefaultMethod : name;
  for (const Alias& a : kAliases)
    if (a.name == wanted) wanted = a.canonical;
  for (const Method& m : kMethods)
    if (m.name == wanted) return m;
  if (error) *error = "unsupported method: " + std::string(name);
  return std::nullopt;
}

const char* errorText(Error e) {
  switch (e) {
    case Error::none: return "no error";
    case Error::unknownMethod: return "unsupported method";
    case Error::invalidKey: return "invalid key";
    case Error::saltGeneration: return "salt generation failed";
    case Error::subkeyDerivation: return "subkey derivation failed";
    case Error::invalidDestination: return "invalid destination header";
    case Error::ss2022InitialHeader: return "ss2022 initial header failed";
    case Error::lengthEncrypt: return "length encrypt failed";
    case Error::payloadEncrypt: return "payload encrypt failed";
    case Error::ss2022ResponseHeaderDecrypt: return "ss2022 response header decrypt failed";
    case Error::invalidSs2022ResponseHeader: return "invalid ss2022 response header";
    case Error::invalidSs2022ResponseLength: return "invalid ss2022 response length";
    case Error::ss2022ResponsePayloadDecrypt: return "ss2022 response payload decrypt failed";
    case Error::lengthDecrypt: return "length decrypt failed";
    case Error::invalidPayloadLength: return "invalid payload length";
    case Error::payloadDecrypt: return "payload decrypt failed";
    case Error::ss2022RequestHeaderDecrypt: return "ss2022 request header decrypt failed";
    case Error::invalidSs2022RequestHeader: return "invalid ss2022 request header";
    case Error::invalidPacket: return "invalid packet";
    case Error::packetDecrypt: return "packet decrypt failed";
    case Error::packetTooLarge: return "packet too large";
    case Error::replayedPacket: return "replayed packet";
  }
  return "unknown error";
}

// ---- keys ----

Key::Key(std::span<const std::uint8_t> bytes) : size_(std::min(bytes.size(), bytes_.size())) {
  std::memcpy(bytes_.data(), bytes.data(), size_);
}

Key::~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

Key& Key::operator=(const Key& other) {
  if (this != &other) {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = other.bytes_;
    size_ = other.size_;
  }
  return *this;
}

std::optional<Key> deriveMasterKey(const Method& method, std::string_view password) {
  if (method.is2022) {
    // Decoding stops at the first "="; only padding and white space may follow,
    // so a multi-key text ("key:key") is refused rather than cut to its first key.
    size_t pad = password.find('=');
    if (pad != std::string_view::npos &&
        password.find_first_not_of("= \t\r\n", pad) != std::string_view::npos)
      return std::nullopt;
    std::string text(password.substr(0, pad));
    auto decoded = vindle::base64DecodeLenient(text);
    if (!decoded || decoded->size() != method.key_size) {
      if (decoded) OPENSSL_cleanse(decoded->data(), decoded->size());
      OPENSSL_cleanse(text.data(), text.size());
      return std::nullopt;
    }
    Key key({reinterpret_cast<const std::uint8_t*>(decoded->data()), decoded->size()});
    OPENSSL_cleanse(decoded->data(), decoded->size());
    OPENSSL_cleanse(text.data(), text.size());
    return key;
  }
  // D1 = MD5(password), Dn = MD5(Dn-1 || password), concatenated.
  std::uint8_t material[48];
  std::uint8_t digest[MD5_DIGEST_LENGTH];
  size_t have = 0;
  while (have < method.key_size) {
    MD5_CTX ctx;
    MD5_Init(&ctx);
    if (have > 0) MD5_Update(&ctx, digest, sizeof digest);
    MD5_Update(&ctx, password.data(), password.size());
    MD5_Final(digest, &ctx);
    std::memcpy(material + have, digest, sizeof digest);
    have += sizeof digest;
    OPENSSL_cleanse(&ctx, sizeof ctx);
  }
  Key key({material, method.key_size});
  OPENSSL_cleanse(material, sizeof material);
  OPENSSL_cleanse(digest, sizeof digest);
  return key;
}

std::optional<Key> deriveSubkey(const Method& method, const Key& master, std::span<const std::uint8_t> salt) {
  std::uint8_t out[32];
  if (method.is2022) {
    std::vector<std::uint8_t> material(master.bytes().begin(), master.bytes().end());
    material.insert(material.end(), salt.begin(), salt.end());
    Blake3::deriveKey(k2022SubkeyContext, material, {out, method.key_size});
    OPENSSL_cleanse(material.data(), material.size());
  } else {
    static constexpr char kInfo[] = "ss-subkey";
    if (HKDF(out, method.key_size, EVP_sha1(), master.bytes().data(), master.size(), salt.data(), salt.size(),
             reinterpret_cast<const std::uint8_t*>(kInfo), sizeof kInfo - 1) != 1)
      return std::nullopt;
  }
  Key key({out, method.key_size});
  OPENSSL_cleanse(out, sizeof out);
  return key;
}

// ---- AEAD ----

Aead::~Aead() { reset(); }

void Aead::reset() {
  if (ready_) EVP_AEAD_CTX_cleanup(&ctx_);
  OPENSSL_cleanse(&ctx_, sizeof ctx_);  // the key schedule lives inline in the context
  ready_ = false;
  nonce_.fill(0);
}

bool Aead::init(Cipher cipher, const Key& key) {
  reset();
  const EVP_AEAD* aead = aeadFor(cipher);
  if (aead == nullptr || EVP_AEAD_key_length(aead) != key.size()) return false;
  if (EVP_AEAD_CTX_init(&ctx_, aead, key.bytes().data(), key.size(), kTagSize, nullptr) != 1) return false;
  ready_ = true;
  return true;
}

void Aead::raiseNonce() {
  for (auto& b : nonce_)
    if (++b != 0) break;
}

bool Aead::seal(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
  bool ok = sealWithNonce(nonce_, plaintext, out);
  raiseNonce();
  return ok;
}

bool Aead::open(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  bool ok = openWithNonce(nonce_, in, out);
  raiseNonce();
  return ok;
}

bool Aead::open(std::span<const std::uint8_t> in, std::uint8_t* out) {
  size_t written = 0;
  bool ok = ready_ && in.size() >= kTagSize &&
            EVP_AEAD_CTX_open(&ctx_, out, &written, in.size() - kTagSize, nonce_.data(), nonce_.size(), in.data(),
                              in.size(), nullptr, 0) == 1;
  raiseNonce();
  return ok;
}

bool Aead::sealWithNonce(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
                         std::vector<std::uint8_t>& out) {
  if (!ready_) return false;
  size_t at = out.size();
  out.resize(at + plaintext.size() + kTagSize);
  size_t written = 0;
  if (EVP_AEAD_CTX_seal(&ctx_, out.data() + at, &written, plaintext.size() + kTagSize, nonce.data(), nonce.size(),
                        plaintext.data(), plaintext.size(), nullptr, 0) != 1) {
    out.resize(at);
    return false;
  }
  out.resize(at + written);
  return true;
}

bool Aead::openWithNonce(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> in,
                         std::vector<std::uint8_t>& out) {
  if (!ready_ || in.size() < kTagSize) return false;
  out.resize(in.size());
  size_t written = 0;
  if (EVP_AEAD_CTX_open(&ctx_, out.data(), &written, out.size(), nonce.data(), nonce.size(), in.data(), in.size(),
                        nullptr, 0) != 1) {
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}

// ---- addresses ----

Address Address::fromIPv4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  Address r;
  r.type = ipv4;
  std::copy(a.begin(), a.end(), r.ip.begin());
  r.port = port;
  return r;
}

Address Address::fromIPv6(std::array<std::uint8_t, 16> a, std::uint16_t port) {
  Address r;
  r.type = ipv6;
  r.ip = a;
  r.port = port;
  return r;
}

Address Address::fromDomain(std::string name, std::uint16_t port) {
  Address r;
  r.type = domain;
  r.host = std::move(name);
  r.port = port;
  return r;
}

// The wire form is the engine's shared SOCKS-form address codec.
bool encodeAddress(const Address& a, std::vector<std::uint8_t>& out) {
  std::uint8_t wire[kMaxAddressBytes];
  size_t n = 0;
  switch (a.type) {
    case Address::ipv4: n = encode_address(kSocksAddress, AddressKind::ipv4, a.ip.data(), 4, a.port, wire); break;
    case Address::ipv6: n = encode_address(kSocksAddress, AddressKind::ipv6, a.ip.data(), 16, a.port, wire); break;
    case Address::domain:
      n = encode_address(kSocksAddress, AddressKind::domain, reinterpret_cast<const std::uint8_t*>(a.host.data()),
                         a.host.size(), a.port, wire);
      break;
  }
  if (n == 0) return false;
  out.insert(out.end(), wire, wire + n);
  return true;
}

size_t decodeAddress(std::span<const std::uint8_t> in, Address& out) {
  WireAddress w;
  ssize_t used = decode_address(kSocksAddress, in.data(), in.size(), w);
  if (used <= 0) return 0;
  Address a;
  a.port = w.port;
  switch (w.kind) {
    case AddressKind::ipv4:
      a.type = Address::ipv4;
      std::copy(w.bytes, w.bytes + 4, a.ip.begin());
      break;
    case AddressKind::ipv6:
      a.type = Address::ipv6;
      std::copy(w.bytes, w.bytes + 16, a.ip.begin());
      break;
    case AddressKind::domain:
      if (w.length == 0) return 0;
      a.type = Address::domain;
      a.host.assign(reinterpret_cast<const char*>(w.bytes), w.length);
      break;
  }
  out = std::move(a);
  return static_cast<size_t>(used);
}

// ---- TCP stream: sealing ----

StreamEncoder::StreamEncoder(const Method& method, const Key& master, Side side, const vindle::Clock& clock)
    : method_(method), master_(master), side_(side), clock_(clock) {}

Error StreamEncoder::begin(std::vector<std::uint8_t>& out) {
  salt_.resize(method_.key_size);
  if (!randomBytes(salt_.data(), salt_.size())) return Error::saltGeneration;
  auto subkey = deriveSubkey(method_, master_, salt_);
  if (!subkey || !aead_.init(method_.cipher, *subkey)) return Error::subkeyDerivation;
  out.insert(out.end(), salt_.begin(), salt_.end());
  return Error::none;
}

Error StreamEncoder::sealChunk(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  std::uint8_t len[2] = {static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size())};
  if (!aead_.seal(len, out)) return Error::lengthEncrypt;
  if (!aead_.seal(payload, out)) return Error::payloadEncrypt;
  return Error::none;
}

Error StreamEncoder::sealChunks(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  const size_t cap = method_.is2022 ? k2022MaxChunk : kClassicMaxChunk;
  while (!payload.empty()) {
    size_t n = std::min(payload.size(), cap);
    if (Error e = sealChunk(payload.first(n), out); e != Error::none) return e;
    payload = payload.subspan(n);
  }
  return Error::none;
}

Error StreamEncoder::clientHeader(std::span<const std::uint8_t>& payload, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> header;
  if (!encodeAddress(target_, header)) return Error::invalidDestination;
  if (!method_.is2022) {
    size_t take = std::min(payload.size(), kHeaderChunkCap - header.size());
    header.insert(header.end(), payload.begin(), payload.begin() + take);
    payload = payload.subspan(take);
    return sealChunk(header, out);
  }
  // Variable header: address, padding length, padding, initial payload.
  size_t padding = payload.empty() ? paddingLength() : 0;
  append_be16(header, padding);
  size_t at = header.size();
  header.resize(at + padding);
  if (!randomBytes(header.data() + at, padding)) return Error::ss2022InitialHeader;
  size_t take = std::min(payload.size(), kHeaderChunkCap - header.size());
  header.insert(header.end(), payload.begin(), payload.begin() + take);
  payload = payload.subspan(take);
  std::vector<std::uint8_t> fixed;
  fixed.push_back(k2022RequestType);
  append_be64(fixed, static_cast<std::uint64_t>(unixNow(clock_)));
  append_be16(fixed, header.size());
  if (!aead_.seal(fixed, out) || !aead_.seal(header, out)) return Error::ss2022InitialHeader;
  return Error::none;
}

Error StreamEncoder::serverHeader(std::span<const std::uint8_t>& payload, std::vector<std::uint8_t>& out) {
  if (!method_.is2022) return Error::none;
  if (request_salt_.size() != method_.key_size) return Error::ss2022InitialHeader;
  size_t take = std::min(payload.size(), k2022MaxChunk);
  std::vector<std::uint8_t> fixed;
  fixed.push_back(k2022ResponseType);
  append_be64(fixed, static_cast<std::uint64_t>(unixNow(clock_)));
  fixed.insert(fixed.end(), request_salt_.begin(), request_salt_.end());
  append_be16(fixed, take);
  if (!aead_.seal(fixed, out) || !aead_.seal(payload.first(take), out)) return Error::ss2022InitialHeader;
  payload = payload.subspan(take);
  return Error::none;
}

Error StreamEncoder::encode(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  if (error_ != Error::none) return error_;
  if (!started_) {
    // A response starts with its first payload.
    if (side_ == Side::server && payload.empty()) return Error::none;
    Error e = begin(out);
    if (e == Error::none) e = side_ == Side::client ? clientHeader(payload, out) : serverHeader(payload, out);
    if (e != Error::none) return error_ = e;
    started_ = true;
  }
  if (Error e = sealChunks(payload, out); e != Error::none) return error_ = e;
  return Error::none;
}

// ---- TCP stream: opening ----

namespace {

// Room for n more payload bytes in out: in its room while they fit whole
// and nothing was held yet (the held bytes come first), else at the end of
// held. undo() gives the room back (a chunk that did not open).
struct Placed {
  PlainOut& out;
  std::uint8_t* at;
  size_t n;
  bool held;
  void undo() {
    if (held) out.held->resize(out.held->size() - n);
    else out.filled -= n;
  }
  // Drops the first k of the bytes placed.
  void drop_front(size_t k) {
    if (held) {
      auto first = out.held->end() - static_cast<std::ptrdiff_t>(n);
      out.held->erase(first, first + static_cast<std::ptrdiff_t>(k));
    } else {
      memmove(at, at + k, n - k);
      out.filled -= k;
    }
  }
};

Placed place(PlainOut& out, size_t n) {
  if (out.held->empty() && out.room.size() - out.filled >= n) {
    std::uint8_t* at = out.room.data() + out.filled;
    out.filled += n;
    return {out, at, n, false};
  }
  size_t old = out.held->size();
  out.held->resize(old + n);
  return {out, out.held->data() + old, n, true};
}

void put(PlainOut& out, std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) memcpy(place(out, bytes.size()).at, bytes.data(), bytes.size());
}

}  // namespace

StreamDecoder::StreamDecoder(const Method& method, const Key& master, Side side, const vindle::Clock& clock)
    : method_(method), master_(master), side_(side), clock_(clock) {}

size_t StreamDecoder::need() const {
  switch (stage_) {
    case Stage::salt: return method_.key_size;
    case Stage::fixedHeader:
      return (side_ == Side::server ? k2022RequestFixed : 1 + 8 + method_.key_size + 2) + kTagSize;
    case Stage::firstPayload:
    case Stage::payload: return pending_length_ + kTagSize;
    case Stage::length: return 2 + kTagSize;
  }
  return 0;
}

Error StreamDecoder::decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& plaintext) {
  PlainOut out{{}, 0, &plaintext};
  return decode(in, out);
}

Error StreamDecoder::decode(std::span<const std::uint8_t> in, PlainOut& plaintext) {
  if (error_ != Error::none) return error_;
  auto fail = [&](Error e) {
    pending_.clear();
    return error_ = e;
  };
  // Complete the unit left over from earlier input first.
  while (!pending_.empty()) {
    const size_t n = need();
    const size_t have = pending_.size();
    if (have < n) {
      const size_t take = std::min(n - have, in.size());
      pending_.insert(pending_.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(take));
      in = in.subspan(take);
      if (have + take < n) return Error::none;
    }
    Error e = step({pending_.data(), n}, plaintext);
    if (e != Error::none) return fail(e);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Then whole units straight from the input; only a partial tail is kept.
  while (in.size() >= need()) {
    const size_t n = need();
    Error e = step(in.first(n), plaintext);
    if (e != Error::none) return fail(e);
    in = in.subspan(n);
  }
  pending_.assign(in.begin(), in.end());
  return Error::none;
}

Error StreamDecoder::step(std::span<const std::uint8_t> unit, PlainOut& plaintext) {
  switch (stage_) {
    case Stage::salt: {
      salt_.assign(unit.begin(), unit.end());
      auto subkey = deriveSubkey(method_, master_, salt_);
      if (!subkey || !aead_.init(method_.cipher, *subkey)) return Error::subkeyDerivation;
      stage_ = method_.is2022 ? Stage::fixedHeader : Stage::length;
      return Error::none;
    }
    case Stage::fixedHeader: return fixedHeader(unit);
    case Stage::firstPayload: return firstPayload(unit, plaintext);
    case Stage::length: {
      if (!aead_.open(unit, scratch_) || scratch_.size() != 2) return Error::lengthDecrypt;
      pending_length_ = load_be16(scratch_.data());
      if (pending_length_ == 0 || (!method_.is2022 && pending_length_ > kClassicMaxChunk))
        return Error::invalidPayloadLength;
      stage_ = Stage::payload;
      return Error::none;
    }
    case Stage::payload: return payload(unit, plaintext);
  }
  return Error::none;
}

Error StreamDecoder::fixedHeader(std::span<const std::uint8_t> unit) {
  const bool server = side_ == Side::server;
  const Error decrypt = server ? Error::ss2022RequestHeaderDecrypt : Error::ss2022ResponseHeaderDecrypt;
  const Error invalid = server ? Error::invalidSs2022RequestHeader : Error::invalidSs2022ResponseHeader;
  const size_t expect = server ? k2022RequestFixed : 1 + 8 + method_.key_size + 2;
  if (!aead_.open(unit, scratch_) || scratch_.size() != expect) return decrypt;
  const std::uint8_t* p = scratch_.data();
  if (p[0] != (server ? k2022RequestType : k2022ResponseType)) return invalid;
  auto stamp = static_cast<std::int64_t>(load_be64(p + 1));
  if (!withinWindow(stamp, unixNow(clock_))) return invalid;
  if (!server) {
    if (request_salt_.size() != method_.key_size ||
        CRYPTO_memcmp(p + 9, request_salt_.data(), method_.key_size) != 0)
      return invalid;
  }
  pending_length_ = load_be16(p + expect - 2);
  if (pending_length_ == 0) return server ? invalid : Error::invalidSs2022ResponseLength;
  stage_ = Stage::firstPayload;
  return Error::none;
}

Error StreamDecoder::firstPayload(std::span<const std::uint8_t> unit, PlainOut& plaintext) {
  const bool server = side_ == Side::server;
  if (!aead_.open(unit, scratch_)) return server ? Error::ss2022RequestHeaderDecrypt : Error::ss2022ResponsePayloadDecrypt;
  stage_ = Stage::length;
  if (!server) {
    put(plaintext, scratch_);
    return Error::none;
  }
  // Request variable header: address, padding length, padding, payload.
  Address a;
  size_t used = decodeAddress(scratch_, a);
  if (used == 0) return Error::invalidDestination;
  if (scratch_.size() < used + 2) return Error::invalidSs2022RequestHeader;
  size_t padding = load_be16(scratch_.data() + used);
  used += 2;
  if (scratch_.size() < used + padding) return Error::invalidSs2022RequestHeader;
  used += padding;
  if (used == scratch_.size() && padding == 0) return Error::invalidSs2022RequestHeader;  // neither padding nor payload
  target_ = std::move(a);
  put(plaintext, std::span<const std::uint8_t>(scratch_).subspan(used));
  return Error::none;
}

// Opens straight into the reader's buffer when the chunk fits there.
Error StreamDecoder::payload(std::span<const std::uint8_t> unit, PlainOut& plaintext) {
  if (unit.size() < kTagSize) return Error::payloadDecrypt;
  Placed placed = place(plaintext, unit.size() - kTagSize);
  if (!aead_.open(unit, placed.at)) {
    placed.undo();
    return Error::payloadDecrypt;
  }
  stage_ = Stage::length;
  if (side_ == Side::server && !method_.is2022 && !target_) {
    // A classic request's first chunk starts with the destination.
    Address a;
    size_t skip = decodeAddress({placed.at, placed.n}, a);
    if (skip == 0) {
      placed.undo();
      return Error::invalidDestination;
    }
    target_ = std::move(a);
    placed.drop_front(skip);
  }
  return Error::none;
}

// ---- UDP relay packets ----

namespace {

constexpr size_t kReplayWindow = 1024;

// Sliding window over the packet ids of one peer session.
class ReplayWindow {
 public:
  bool accept(std::uint64_t id) {
    if (!seen_any_ || id > highest_) {
      std::uint64_t shift = seen_any_ ? id - highest_ : kReplayWindow;
      if (shift >= kReplayWindow) {
        bits_.fill(0);
      } else {
        for (std::uint64_t s = 0; s < shift; ++s) clear(highest_ + 1 + s);
      }
      highest_ = id;
      seen_any_ = true;
      set(id);
      return true;
    }
    if (highest_ - id >= kReplayWindow || test(id)) return false;
    set(id);
    return true;
  }

 private:
  void set(std::uint64_t id) { bits_[(id % kReplayWindow) / 64] |= 1ull << (id % 64); }
  void clear(std::uint64_t id) { bits_[(id % kReplayWindow) / 64] &= ~(1ull << (id % 64)); }
  bool test(std::uint64_t id) const { return bits_[(id % kReplayWindow) / 64] >> (id % 64) & 1; }

  std::array<std::uint64_t, kReplayWindow / 64> bits_{};
  std::uint64_t highest_ = 0;
  bool seen_any_ = false;
};

bool aesBlock(const Key& key, const std::uint8_t in[16], std::uint8_t out[16], bool encrypt) {
  AES_KEY k;
  int rc = encrypt ? AES_set_encrypt_key(key.bytes().data(), static_cast<unsigned>(key.size() * 8), &k)
                   : AES_set_decrypt_key(key.bytes().data(), static_cast<unsigned>(key.size() * 8), &k);
  if (rc != 0) return false;
  if (encrypt)
    AES_encrypt(in, out, &k);
  else
    AES_decrypt(in, out, &k);
  OPENSSL_cleanse(&k, sizeof k);
  return true;
}

Key sessionSubkey(const Method& method, const Key& master, std::uint64_t session_id) {
  std::vector<std::uint8_t> id;
  append_be64(id, session_id);
  auto key = deriveSubkey(method, master, id);
  return key ? *key : Key();
}

}  // namespace

struct UdpCodec::PeerSession {
  std::uint64_t id = 0;
  Key subkey;
  ReplayWindow window;
};

UdpCodec::UdpCodec(const Method& method, const Key& master, Side side, const vindle::Clock& clock)
    : method_(method), master_(master), side_(side), clock_(clock) {
  if (method_.is2022) {
    std::uint8_t id[8];
    RAND_bytes(id, sizeof id);
    session_id_ = load_be64(id);
    own_subkey_ = sessionSubkey(method_, master_, session_id_);
  }
}

UdpCodec::~UdpCodec() = default;

Error UdpCodec::seal(const Address& address, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  out.clear();
  if (payload.size() > kMaxUdpPacket) return Error::packetTooLarge;
  if (method_.is2022) return seal2022(address, payload, out);
  std::vector<std::uint8_t> plain;
  if (!encodeAddress(address, plain)) return Error::invalidDestination;
  plain.insert(plain.end(), payload.begin(), payload.end());
  out.resize(method_.key_size);
  if (!randomBytes(out.data(), out.size())) return Error::saltGeneration;
  auto subkey = deriveSubkey(method_, master_, {out.data(), method_.key_size});
  Aead aead;
  if (!subkey || !aead.init(method_.cipher, *subkey)) return Error::subkeyDerivation;
  if (!aead.seal(plain, out)) return Error::payloadEncrypt;
  if (out.size() > kMaxUdpPacket) return Error::packetTooLarge;
  return Error::none;
}

Error UdpCodec::seal2022(const Address& address, std::span<const std::uint8_t> payload,
                         std::vector<std::uint8_t>& out) {
  if (side_ == Side::server && !have_client_session_) return Error::invalidPacket;
  std::vector<std::uint8_t> header;
  append_be64(header, session_id_);
  append_be64(header, next_packet_id_++);
  std::vector<std::uint8_t> body;
  body.push_back(side_ == Side::client ? k2022RequestType : k2022ResponseType);
  append_be64(body, static_cast<std::uint64_t>(unixNow(clock_)));
  if (side_ == Side::server) append_be64(body, client_session_id_);
  append_be16(body, 0);  // no padding
  if (!encodeAddress(address, body)) return Error::invalidDestination;
  body.insert(body.end(), payload.begin(), payload.end());
  Aead aead;
  if (!aead.init(method_.cipher, own_subkey_)) return Error::subkeyDerivation;
  out.resize(16);
  if (!aesBlock(master_, header.data(), out.data(), true)) return Error::payloadEncrypt;
  if (!aead.sealWithNonce({header.data() + 4, kNonceSize}, body, out)) return Error::payloadEncrypt;
  if (out.size() > kMaxUdpPacket) return Error::packetTooLarge;
  return Error::none;
}

Error UdpCodec::open(std::span<const std::uint8_t> packet, Address& address, std::vector<std::uint8_t>& payload) {
  payload.clear();
  if (method_.is2022) return open2022(packet, address, payload);
  if (packet.size() < method_.key_size + kTagSize) return Error::invalidPacket;
  auto subkey = deriveSubkey(method_, master_, packet.first(method_.key_size));
  Aead aead;
  if (!subkey || !aead.init(method_.cipher, *subkey)) return Error::subkeyDerivation;
  std::vector<std::uint8_t> plain;
  if (!aead.open(packet.subspan(method_.key_size), plain)) return Error::packetDecrypt;
  size_t used = decodeAddress(plain, address);
  if (used == 0) return Error::invalidDestination;
  payload.assign(plain.begin() + static_cast<std::ptrdiff_t>(used), plain.end());
  return Error::none;
}

Error UdpCodec::open2022(std::span<const std::uint8_t> packet, Address& address,
                         std::vector<std::uint8_t>& payload) {
  if (packet.size() < 16 + kTagSize) return Error::invalidPacket;
  std::uint8_t header[16];
  if (!aesBlock(master_, packet.data(), header, false)) return Error::packetDecrypt;
  const std::uint64_t peer_id = load_be64(header);
  const std::uint64_t packet_id = load_be64(header + 8);
  auto it = std::find_if(peers_.begin(), peers_.end(), [&](const PeerSession& s) { return s.id == peer_id; });
  PeerSession fresh;
  PeerSession* peer = it != peers_.end() ? &*it : &fresh;
  if (peer == &fresh) {
    fresh.id = peer_id;
    fresh.subkey = sessionSubkey(method_, master_, peer_id);
  }
  Aead aead;
  if (!aead.init(method_.cipher, peer->subkey)) return Error::subkeyDerivation;
  std::vector<std::uint8_t> body;
  if (!aead.openWithNonce({header + 4, kNonceSize}, packet.subspan(16), body)) return Error::packetDecrypt;

  const bool client = side_ == Side::client;
  const size_t fixed = client ? 1 + 8 + 8 + 2 : 1 + 8 + 2;
  if (body.size() < fixed) return Error::invalidPacket;
  const std::uint8_t* p = body.data();
  if (p[0] != (client ? k2022ResponseType : k2022RequestType)) return Error::invalidPacket;
  if (!withinWindow(static_cast<std::int64_t>(load_be64(p + 1)), unixNow(clock_))) return Error::invalidPacket;
  if (client && load_be64(p + 9) != session_id_) return Error::invalidPacket;
  size_t padding = load_be16(p + fixed - 2);
  if (body.size() < fixed + padding) return Error::invalidPacket;
  std::span<const std::uint8_t> rest(body.data() + fixed + padding, body.size() - fixed - padding);
  size_t used = decodeAddress(rest, address);
  if (used == 0) return Error::invalidDestination;
  if (!peer->window.accept(packet_id)) return Error::replayedPacket;
  if (peer == &fresh) {
    // Keep the newest two peer sessions (a restarted peer starts a new one).
    if (peers_.size() >= 2) peers_.erase(peers_.begin());
    peers_.push_back(std::move(fresh));
  }
  if (!client) {
    client_session_id_ = peer_id;
    have_client_session_ = true;
  }
  payload.assign(rest.begin() + static_cast<std::ptrdiff_t>(used), rest.end());
  return Error::none;
}

}  // namespace vc::ss
