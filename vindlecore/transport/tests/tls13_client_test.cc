// The TLS 1.3 key schedule against the RFC 8448 simple 1-RTT trace.
#include <gtest/gtest.h>

#include <openssl/curve25519.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "transport/tls13_client.h"
#include "testing/hex.h"

namespace {

using vc::testing::hex;
using vc::testing::unhex;

// RFC 8448 section 3: the handshake messages and the client's and server's keys.
const char kClientHello[] =
    "010000c00303cb34ecb1e78163ba1c38c6dacb196a6dffa21a8d9912ec18a2ef6283024dece7000006130113031302010000910000000b00"
    "09000006736572766572ff01000100000a00140012001d0017001800190100010101020103010400230000003300260024001d002099381de5"
    "60e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c002b0003020304000d0020001e040305030603020308040805080604"
    "010501060102010402050206020202002d00020101001c00024001";
const char kServerHello[] =
    "020000560303a6af06a4121860dc5e6e60249cd34c95930c8ac5cb1434dac155772ed3e2692800130100002e00330024001d0020c9828876"
    "112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f002b00020304";
const char kEncryptedExtensions[] = "080000240022000a00140012001d00170018001901000101010201030104001c0002400100000000";
const char kCertificate[] =
    "0b0001b9000001b50001b0308201ac30820115a003020102020102300d06092a864886f70d01010b0500300e310c300a0603550403130372"
    "7361301e170d3136303733303031323335395a170d3236303733303031323335395a300e310c300a0603550403130372736130819f300d06"
    "092a864886f70d010101050003818d0030818902818100b4bb498f8279303d980836399b36c6988c0c68de55e1bdb826d3901a2461eafd2d"
    "e49a91d015abbc9a95137ace6c1af19eaa6af98c7ced43120998e187a80ee0ccb0524b1b018c3e0b63264d449a6d38e22a5fda4308467480"
    "30530ef0461c8ca9d9efbfae8ea6d1d03e2bd193eff0ab9a8002c47428a6d35a8d88d79f7f1e3f0203010001a31a301830090603551d1304"
    "023000300b0603551d0f0404030205a0300d06092a864886f70d01010b05000381810085aad2a0e5b9276b908c65f73a7267170618a54c5f"
    "8a7b337d2df7a594365417f2eae8f8a58c8f8172f9319cf36b7fd6c55b80f21a03015156726096fd335e5e67f2dbf102702e608ccae6bec1"
    "fc63a42a99be5c3eb7107c3c54e9b9eb2bd5203b1c3b84e0a8b2f759409ba3eac9d91d402dcc0cc8f8961229ac9187b42b4de10000";
const char kCertificateVerify[] =
    "0f000084080400805a747c5d88fa9bd2e55ab085a61015b7211f824cd484145ab3ff52f1fda8477b0b7abc90db78e2d33a5c141a078653fa"
    "6bef780c5ea248eeaaa785c4f394cab6d30bbe8d4859ee511f602957b15411ac027671459e46445c9ea58c181e818e95b8c3fb0bf3278409"
    "d3be152a3da5043e063dda65cdf5aea20d53dfacd42f74f3";
const char kServerFinished[] = "140000209b9b141d906337fbd2cbdce71df4deda4ab42c309572cb7fffee5454b78f0718";
const char kClientPrivate[] = "49af42ba7f7994852d713ef2784bcbcaa7911de26adc5642cb634540e7ea5005";
const char kServerPublic[] = "c9828876112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f";

std::string transcript(std::initializer_list<const char*> messages) {
  bssl::ScopedEVP_MD_CTX ctx;
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (const char* m : messages) {
    auto b = unhex(m);
    EVP_DigestUpdate(ctx.get(), b.data(), b.size());
  }
  uint8_t out[32];
  EVP_DigestFinal_ex(ctx.get(), out, nullptr);
  return std::string(reinterpret_cast<char*>(out), 32);
}

TEST(Tls13KeySchedule, Rfc8448SimpleHandshakeSecretsKeysAndFinished) {
  const EVP_MD* sha = EVP_sha256();
  auto priv = unhex(kClientPrivate), pub = unhex(kServerPublic);
  uint8_t shared[32];
  ASSERT_EQ(X25519(shared, priv.data(), pub.data()), 1);
  EXPECT_EQ(hex(shared, 32), "8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d");

  std::string hello_hash = transcript({kClientHello, kServerHello});
  vc::tls13::HandshakeSecrets hs;
  ASSERT_TRUE(vc::tls13::handshake_secrets(sha, shared, 32, reinterpret_cast<const uint8_t*>(hello_hash.data()), hs));
  vc::tls13::TrafficKeys server_hs, client_hs;
  ASSERT_TRUE(vc::tls13::traffic_keys(sha, EVP_aead_aes_128_gcm(), hs.server, server_hs));
  ASSERT_TRUE(vc::tls13::traffic_keys(sha, EVP_aead_aes_128_gcm(), hs.client, client_hs));

  uint8_t finished_key[32], verify[32];
  std::string before_finished =
      transcript({kClientHello, kServerHello, kEncryptedExtensions, kCertificate, kCertificateVerify});
  ASSERT_TRUE(vc::tls13::expand_label(sha, hs.server, "finished", nullptr, 0, finished_key, 32));
  HMAC(sha, finished_key, 32, reinterpret_cast<const uint8_t*>(before_finished.data()), 32, verify, nullptr);

  std::string through_finished =
      transcript({kClientHello, kServerHello, kEncryptedExtensions, kCertificate, kCertificateVerify, kServerFinished});
  const auto* th = reinterpret_cast<const uint8_t*>(through_finished.data());
  uint8_t client_ap[32], server_ap[32];
  ASSERT_TRUE(vc::tls13::derive_secret(sha, hs.master, "c ap traffic", th, client_ap));
  ASSERT_TRUE(vc::tls13::derive_secret(sha, hs.master, "s ap traffic", th, server_ap));
  vc::tls13::TrafficKeys server_ap_keys;
  ASSERT_TRUE(vc::tls13::traffic_keys(sha, EVP_aead_aes_128_gcm(), server_ap, server_ap_keys));

  struct Row {
    const char* name;
    std::string got;
    const char* want;
  } rows[] = {
      {"handshake secret", hex(hs.handshake, 32),
       "1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac"},
      {"c hs traffic", hex(hs.client, 32), "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21"},
      {"s hs traffic", hex(hs.server, 32), "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38"},
      {"master secret", hex(hs.master, 32), "18df06843d13a08bf2a449844c5f8a478001bc4d4c627984d5a41da8d0402919"},
      {"server handshake key", hex(server_hs.key, server_hs.key_len), "3fce516009c21727d0f2e4e86ee403bc"},
      {"server handshake iv", hex(server_hs.iv, 12), "5d313eb2671276ee13000b30"},
      {"client handshake key", hex(client_hs.key, client_hs.key_len), "dbfaa693d1762c5b666af5d950258d01"},
      {"client handshake iv", hex(client_hs.iv, 12), "5bd3c71b836e0b76bb73265f"},
      {"server Finished", hex(verify, 32), "9b9b141d906337fbd2cbdce71df4deda4ab42c309572cb7fffee5454b78f0718"},
      {"c ap traffic", hex(client_ap, 32), "9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5"},
      {"s ap traffic", hex(server_ap, 32), "a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643"},
      {"server application key", hex(server_ap_keys.key, server_ap_keys.key_len),
       "9f02283b6c9c07efc26bb9f2ac92e356"},
      {"server application iv", hex(server_ap_keys.iv, 12), "cf782b88dd83549aadf1e984"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
}

}  // namespace
