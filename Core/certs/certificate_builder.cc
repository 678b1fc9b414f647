// P-256 keys and X.509 certificates for the interception authority, built with
// BoringSSL. No I/O here: the manager stores and caches what these return.
#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "certs/certificate_builder.h"

namespace vindle::certs {

SecretBytes::~SecretBytes() {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

namespace detail {
namespace {

constexpr std::int64_t kLeafBackdateSeconds = 3600;
constexpr int kLeafValidityDays = 30;

void fail(const char* what) { throw CertificateError(std::string("certificate authority: ") + what); }

const EC_KEY* ecOf(const EVP_PKEY* key) {
  const EC_KEY* ec = key ? EVP_PKEY_get0_EC_KEY(const_cast<EVP_PKEY*>(key)) : nullptr;
  if (!ec) fail("not a P-256 key");
  return ec;
}

// Keys whose public Y is the smaller of y and p - y: the public point is then
// determined by X alone (the "compact" keys other stores expect).
bool makeCompact(EC_KEY* ec) {
  const EC_GROUP* group = EC_KEY_get0_group(ec);
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  bssl::UniquePtr<BIGNUM> p(BN_new()), x(BN_new()), y(BN_new()), negY(BN_new());
  if (!ctx || !p || !x || !y || !negY) return false;
  if (!EC_GROUP_get_curve_GFp(group, p.get(), nullptr, nullptr, ctx.get())) return false;
  if (!EC_POINT_get_affine_coordinates_GFp(group, EC_KEY_get0_public_key(ec), x.get(), y.get(), ctx.get()))
    return false;
  if (!BN_sub(negY.get(), p.get(), y.get())) return false;
  if (BN_cmp(y.get(), negY.get()) <= 0) return true;
  // -P has the other Y; its scalar is n - d.
  bssl::UniquePtr<BIGNUM> d(BN_new());
  if (!d || !BN_sub(d.get(), EC_GROUP_get0_order(group), EC_KEY_get0_private_key(ec))) return false;
  bssl::UniquePtr<EC_POINT> pub(EC_POINT_new(group));
  if (!pub || !EC_POINT_mul(group, pub.get(), d.get(), nullptr, nullptr, ctx.get())) return false;
  bool ok = EC_KEY_set_private_key(ec, d.get()) && EC_KEY_set_public_key(ec, pub.get());
  BN_clear(d.get());
  return ok;
}

// 20 of 24 secure random bytes, leading zero bytes dropped, as a positive INTEGER.
bool setSerial(X509* x509) {
  std::uint8_t bytes[24];
  RAND_bytes(bytes, sizeof bytes);
  bssl::UniquePtr<BIGNUM> n(BN_bin2bn(bytes, 20, nullptr));
  if (!n) return false;
  if (BN_is_zero(n.get()) && !BN_one(n.get())) return false;
  bssl::UniquePtr<ASN1_INTEGER> serial(BN_to_ASN1_INTEGER(n.get(), nullptr));
  return serial && X509_set_serialNumber(x509, serial.get());
}

bool setTime(X509* x509, bool before, std::int64_t seconds) {
  bssl::UniquePtr<ASN1_TIME> t(ASN1_TIME_set(nullptr, static_cast<time_t>(seconds)));
  if (!t) return false;
  return before ? X509_set1_notBefore(x509, t.get()) : X509_set1_notAfter(x509, t.get());
}

std::int64_t secondsOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The same date ten years on, in UTC; 29 February becomes 28 February.
std::int64_t tenYearsAfter(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  int day = tm.tm_mday;
  tm.tm_year += 10;
  time_t later = timegm(&tm);
  std::tm check{};
  gmtime_r(&later, &check);
  if (check.tm_mday != day) later -= static_cast<time_t>(check.tm_mday) * 86400;  // rolled into March
  return later;
}

bool addName(X509_NAME* name, int nid, std::string_view value) {
  return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const std::uint8_t*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0);
}

bool addKeyUsage(X509* x509, std::initializer_list<int> bits) {
  bssl::UniquePtr<ASN1_BIT_STRING> usage(ASN1_BIT_STRING_new());
  if (!usage) return false;
  for (int bit : bits)
    if (!ASN1_BIT_STRING_set_bit(usage.get(), bit, 1)) return false;
  return X509_add1_ext_i2d(x509, NID_key_usage, usage.get(), 0, X509V3_ADD_DEFAULT);
}

bool signWith(X509* x509, EVP_PKEY* key) { return X509_sign(x509, key, EVP_sha256()) > 0; }

}  // namespace

bssl::UniquePtr<EVP_PKEY> generateP256Key() {
  bssl::UniquePtr<EC_KEY> ec(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  if (!ec || !EC_KEY_generate_key(ec.get()) || !makeCompact(ec.get())) fail("key generation failed");
  bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  if (!key || !EVP_PKEY_assign_EC_KEY(key.get(), ec.release())) fail("key generation failed");
  return key;
}

SecretBytes privateKeyX963(const EVP_PKEY* key) {
  const EC_KEY* ec = ecOf(key);
  std::vector<std::uint8_t> out(97);
  if (EC_POINT_point2oct(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec), POINT_CONVERSION_UNCOMPRESSED,
                         out.data(), 65, nullptr) != 65 ||
      !BN_bn2bin_padded(out.data() + 65, 32, EC_KEY_get0_private_key(ec))) {
    OPENSSL_cleanse(out.data(), out.size());
    fail("key encoding failed");
  }
  return SecretBytes(std::move(out));
}

bssl::UniquePtr<EVP_PKEY> parsePrivateKeyX963(std::string_view bytes) {
  if (bytes.size() != 97 || static_cast<std::uint8_t>(bytes[0]) != 0x04) return nullptr;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  bssl::UniquePtr<EC_KEY> ec(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  if (!ec) return nullptr;
  const EC_GROUP* group = EC_KEY_get0_group(ec.get());
  bssl::UniquePtr<EC_POINT> pub(EC_POINT_new(group));
  bssl::UniquePtr<BIGNUM> d(BN_bin2bn(data + 65, 32, nullptr));
  bool ok = pub && d && EC_POINT_oct2point(group, pub.get(), data, 65, nullptr) &&
            EC_KEY_set_public_key(ec.get(), pub.get()) && EC_KEY_set_private_key(ec.get(), d.get()) &&
            EC_KEY_check_key(ec.get());
  if (d) BN_clear(d.get());
  if (!ok) return nullptr;
  bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  if (!key || !EVP_PKEY_assign_EC_KEY(key.get(), ec.release())) return nullptr;
  return key;
}

bssl::UniquePtr<X509> buildRootCertificate(EVP_PKEY* key, std::chrono::system_clock::time_point now) {
  const EC_KEY* ec = ecOf(key);
  std::int64_t start = secondsOf(now);
  bssl::UniquePtr<X509> x509(X509_new());
  bssl::UniquePtr<X509_NAME> name(X509_NAME_new());
  if (!x509 || !name || !X509_set_version(x509.get(), X509_VERSION_3) || !setSerial(x509.get()) ||
      !addName(name.get(), NID_commonName, kRootCommonName) ||
      !addName(name.get(), NID_organizationName, kRootOrganization) ||
      !X509_set_subject_name(x509.get(), name.get()) || !X509_set_issuer_name(x509.get(), name.get()) ||
      !setTime(x509.get(), true, start) || !setTime(x509.get(), false, tenYearsAfter(start)) ||
      !X509_set_pubkey(x509.get(), key))
    fail("root certificate could not be built");

  bssl::UniquePtr<BASIC_CONSTRAINTS> constraints(BASIC_CONSTRAINTS_new());
  if (!constraints) fail("root certificate could not be built");
  constraints->ca = 0xff;
  constraints->pathlen = ASN1_INTEGER_new();
  if (!constraints->pathlen || !ASN1_INTEGER_set(constraints->pathlen, 0) ||
      !X509_add1_ext_i2d(x509.get(), NID_basic_constraints, constraints.get(), 0, X509V3_ADD_DEFAULT))
    fail("root certificate could not be built");
  if (!addKeyUsage(x509.get(), {5, 6}))  // keyCertSign, cRLSign
    fail("root certificate could not be built");

  // The first 20 bytes of the public key's uncompressed form.
  std::uint8_t point[65];
  bssl::UniquePtr<ASN1_OCTET_STRING> ski(ASN1_OCTET_STRING_new());
  if (!ski ||
      EC_POINT_point2oct(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec), POINT_CONVERSION_UNCOMPRESSED, point,
                         sizeof point, nullptr) != sizeof point ||
      !ASN1_OCTET_STRING_set(ski.get(), point, 20) ||
      !X509_add1_ext_i2d(x509.get(), NID_subject_key_identifier, ski.get(), 0, X509V3_ADD_DEFAULT))
    fail("root certificate could not be built");
  if (!signWith(x509.get(), key)) fail("root certificate could not be signed");
  return x509;
}

bssl::UniquePtr<X509> buildLeafCertificate(std::string_view host, EVP_PKEY* leafKey, const X509* root,
                                           EVP_PKEY* rootKey, std::chrono::system_clock::time_point now) {
  if (host.empty() || host.size() > 253) fail("leaf host name is empty or too long");
  std::int64_t issued = secondsOf(now);
  std::int64_t end = issued + std::int64_t{kLeafValidityDays} * 86400;
  if (auto rootEnd = notAfter(root); rootEnd && *rootEnd < end) end = *rootEnd;

  bssl::UniquePtr<X509> x509(X509_new());
  bssl::UniquePtr<X509_NAME> subject(X509_NAME_new());
  if (!x509 || !subject || !X509_set_version(x509.get(), X509_VERSION_3) || !setSerial(x509.get()) ||
      !addName(subject.get(), NID_commonName, host) || !X509_set_subject_name(x509.get(), subject.get()) ||
      !X509_set_issuer_name(x509.get(), X509_get_subject_name(root)) ||
      !setTime(x509.get(), true, issued - kLeafBackdateSeconds) || !setTime(x509.get(), false, end) ||
      !X509_set_pubkey(x509.get(), leafKey))
    fail("leaf certificate could not be built");

  // An ECDSA key only signs: digitalSignature alone.
  if (!addKeyUsage(x509.get(), {0})) fail("leaf certificate could not be built");

  bssl::UniquePtr<EXTENDED_KEY_USAGE> eku(sk_ASN1_OBJECT_new_null());
  if (!eku || !sk_ASN1_OBJECT_push(eku.get(), OBJ_nid2obj(NID_server_auth)) ||
      !sk_ASN1_OBJECT_push(eku.get(), OBJ_nid2obj(NID_client_auth)) ||
      !X509_add1_ext_i2d(x509.get(), NID_ext_key_usage, eku.get(), 0, X509V3_ADD_DEFAULT))
    fail("leaf certificate could not be built");

  // An address literal gets an iPAddress entry: clients never match an
  // address against a dNSName.
  std::string text(host);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::uint8_t address[16];
  int addressLength = 0;
  if (inet_pton(AF_INET, text.c_str(), address) == 1) addressLength = 4;
  else if (inet_pton(AF_INET6, text.c_str(), address) == 1) addressLength = 16;
  bssl::UniquePtr<GENERAL_NAMES> names(sk_GENERAL_NAME_new_null());
  bssl::UniquePtr<GENERAL_NAME> entry(GENERAL_NAME_new());
  if (!names || !entry) fail("leaf certificate could not be built");
  if (addressLength) {
    ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
    if (!ip || !ASN1_OCTET_STRING_set(ip, address, addressLength)) {
      ASN1_OCTET_STRING_free(ip);
      fail("leaf certificate could not be built");
    }
    GENERAL_NAME_set0_value(entry.get(), GEN_IPADD, ip);
  } else {
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (!dns || !ASN1_STRING_set(dns, host.data(), static_cast<int>(host.size()))) {
      ASN1_IA5STRING_free(dns);
      fail("leaf certificate could not be built");
    }
    GENERAL_NAME_set0_value(entry.get(), GEN_DNS, dns);
  }
  if (!sk_GENERAL_NAME_push(names.get(), entry.get())) fail("leaf certificate could not be built");
  entry.release();
  if (!X509_add1_ext_i2d(x509.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT))
    fail("leaf certificate could not be built");

  if (!signWith(x509.get(), rootKey)) fail("leaf certificate could not be signed");
  return x509;
}

std::vector<std::uint8_t> toDER(const X509* certificate) {
  std::uint8_t* der = nullptr;
  int length = i2d_X509(const_cast<X509*>(certificate), &der);
  if (length <= 0) fail("certificate encoding failed");
  std::vector<std::uint8_t> out(der, der + length);
  OPENSSL_free(der);
  return out;
}

bssl::UniquePtr<X509> fromDER(std::string_view der) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(der.data());
  bssl::UniquePtr<X509> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x509 && p != reinterpret_cast<const std::uint8_t*>(der.data()) + der.size()) return nullptr;
  return x509;
}

std::optional<std::int64_t> epochSeconds(const ASN1_TIME* time) {
  bssl::UniquePtr<ASN1_TIME> epoch(ASN1_TIME_set(nullptr, 0));
  int days = 0, seconds = 0;
  if (!epoch || !ASN1_TIME_diff(&days, &seconds, epoch.get(), time)) return std::nullopt;
  return std::int64_t{days} * 86400 + seconds;
}

std::optional<std::int64_t> notAfter(const X509* certificate) { return epochSeconds(X509_get0_notAfter(certificate)); }

}  // namespace detail
}  // namespace vindle::certs
