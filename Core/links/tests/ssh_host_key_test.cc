// SSH host keys read from the forms people paste: fingerprints and public keys.

#include "links/ssh_host_key.h"

#include <gtest/gtest.h>

namespace vindle::links {
namespace {

constexpr const char* kEd25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINEgX1IGYPB5xAymKPYr8NHav/Cx9TCJI8VDoR8OaCTI";
constexpr const char* kEd25519Print = "SHA256:JXzCRAqcACU8KR+kcSyiW06Qr8whxdfnllju3dpkzX4";
constexpr const char* kEcdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBGBSgT6y+WJXHv6t9X3vgAe27tSJZh1rtmr3"
    "EmADbA6IMGoz6URiirlbKDCw0/IY9Oqtve26VCIlwvoSpEpG+Hk=";
constexpr const char* kEcdsaPrint = "SHA256:w8cRhpZDtwBC0NQy8cl/kkSZR7IqG4azVH/V+RbO0cU";

struct Case {
  const char* name;
  std::string text;
  const char* fingerprint;  // null: not a key
  const char* algorithms;
};

class SshHostKeys : public ::testing::TestWithParam<Case> {};

TEST_P(SshHostKeys, ReadsTheFingerprint) {
  const Case& c = GetParam();
  auto key = readSshHostKey(c.text);
  if (c.fingerprint == nullptr) {
    EXPECT_FALSE(key) << key->fingerprint;
    return;
  }
  ASSERT_TRUE(key);
  EXPECT_EQ(key->fingerprint, c.fingerprint);
  EXPECT_EQ(key->algorithms, c.algorithms);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SshHostKeys,
    ::testing::Values(
        Case{"public_key", kEd25519, kEd25519Print, "ssh-ed25519"},
        Case{"pub_file_with_comment", std::string(kEd25519) + " test@host\n", kEd25519Print, "ssh-ed25519"},
        Case{"known_hosts_line", std::string("[ssh.example]:2222 ") + kEcdsa, kEcdsaPrint, "ecdsa-sha2-nistp256"},
        Case{"fingerprint", kEd25519Print, kEd25519Print, ""},
        Case{"fingerprint_padded", std::string(kEd25519Print) + "=", kEd25519Print, ""},
        Case{"first_good_of_a_list", std::string("ssh-rsa AAAA, ") + kEcdsa + "," + kEd25519, kEcdsaPrint,
             "ecdsa-sha2-nistp256"},
        // The blob names another type than the line: not this key.
        Case{"type_mismatch", std::string("ssh-rsa ") + (kEd25519 + 12), nullptr, nullptr},
        Case{"short_fingerprint", "SHA256:JXzCRAqcACU8KR", nullptr, nullptr},
        Case{"md5_fingerprint", "MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48", nullptr, nullptr},
        Case{"empty", "", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vindle::links
