// The provisioning service's request and reply texts.

#include <gtest/gtest.h>

#include "astrill/login_reply.h"
#include "astrill/tests/test_records.h"

namespace vindle::astrill {
namespace {

using K = ProvisioningError::Kind;

const char* kServersXML = "<l><server><sid>5</sid><name>Tokyo</name><proto>wg</proto><ip>10.0.0.1</ip></server></l>";

DeviceInfo device() {
  DeviceInfo d = testing::testDevice("https://svc.test/api");
  d.deviceModel = "PC";
  d.osVersion = "12.0";
  return d;
}

TEST(LoginMessage, LinesInOrder) {
  std::string text = loginMessage(device(), {"user", "p=a&b", std::nullopt});
  EXPECT_EQ(text,
            "mobileapi=2\nappplatform=iOS\nappbrand=Brand01\nappver=2.3.8.0\napiurl=https://svc.test/api\n"
            "is_wifi=1\nvpnconnected=0\ncomputername=box\ndevicemodel=PC\nosname=macOS\nosver=12.0\nlocale=en\n"
            "function=ioslogin\nusername=user\npassword=p=a&b\ndid=DID\nhid=IOSHID\nneedprofile=1");
}

TEST(LoginMessage, ValuesCannotAddLines) {
  // CR as well as LF: a value can never start a line of its own.
  std::string text = loginMessage(device(), {"user\r\nfunction=x", "pa\nss\r", std::string("")});
  EXPECT_NE(text.find("\nusername=userfunction=x\npassword=pass\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("computername=box"), std::string::npos);  // empty deviceName keeps the name
  EXPECT_NE(loginMessage(device(), {"u", "p", std::string("laptop")}).find("computername=laptop"), std::string::npos);
  DeviceInfo withInstance = device();
  withInstance.instanceID = "";
  EXPECT_EQ(loginMessage(withInstance, {"u", "p", std::nullopt}).find("instanceid"), std::string::npos);
  withInstance.instanceID = "I1";
  EXPECT_NE(loginMessage(withInstance, {"u", "p", std::nullopt}).find("\ndid=DID\ninstanceid=I1\nhid=IOSHID\n"),
            std::string::npos);
}

struct FieldCase {
  const char* name;
  const char* text;
  ReplyFields expected;
};

class ReplyFieldsRead : public ::testing::TestWithParam<FieldCase> {};
TEST_P(ReplyFieldsRead, Map) { EXPECT_EQ(parseFields(GetParam().text), GetParam().expected); }

const FieldCase kFieldCases[] = {
    {"key_trimmed_lowered_value_kept", " SessionID = abc", {{"sessionid", " abc"}}},
    {"no_equals_skipped", "junk\nk=v", {{"k", "v"}}},
    {"second_equals_in_value", "k=a=b", {{"k", "a=b"}}},
    {"plus_and_escape", "message=50%25+off", {{"message", "50% off"}}},
    {"malformed_escape_keeps_plus_change", "message=%zz+1", {{"message", "%zz 1"}}},
    {"truncated_escape", "m=a%2", {{"m", "a%2"}}},
    {"later_wins_and_line_ends", "userid=1\r\nuserid=2\rx=3\n\n", {{"userid", "2"}, {"x", "3"}}},
    {"empty_key_skipped", " =v", {}},
};
INSTANTIATE_TEST_SUITE_P(Table, ReplyFieldsRead, ::testing::ValuesIn(kFieldCases),
                         [](const auto& row) { return std::string(row.param.name); });

ReplyFields validFields() {
  return {{"result", "ok"}, {"sessionid", "0123456789abcdef0123456789abcdef"}, {"servers", kServersXML}};
}

TEST(LoginReplyDecode, AcceptsAndReadsOptionals) {
  auto fields = validFields();
  fields["wg_keepalive"] = "+25";
  fields["expiry"] = "1700000000.5";
  fields["rsa_keys"] = "3=AAA,x=BBB,4=,,5,6=C=D";
  fields["userid"] = "u1";
  auto reply = LoginReply::fromFields(fields, {});
  EXPECT_EQ(reply.servers.size(), 1u);
  EXPECT_EQ(reply.wireGuardKeepalive, 25);
  EXPECT_EQ(reply.expiry, 1700000000.5);
  EXPECT_EQ(reply.rsaKeys, (std::map<std::int64_t, std::string>{{3, "AAA"}, {6, "C=D"}}));
  EXPECT_EQ(reply.userID, "u1");
  EXPECT_EQ(reply.fields, fields);

  fields.erase("result");
  fields["wg_keepalive"] = " 25";
  fields["expiry"] = "soon";
  auto second = LoginReply::fromFields(fields, {});
  EXPECT_EQ(second.wireGuardKeepalive, std::nullopt);
  EXPECT_EQ(second.expiry, std::nullopt);
  fields["servers"] = "<l/>";
  EXPECT_TRUE(LoginReply::fromFields(fields, {}).servers.empty());
}

struct ReplyErrorCase {
  const char* name;
  ReplyFields fields;
  ProvisioningError error;
};

class LoginReplyRefused : public ::testing::TestWithParam<ReplyErrorCase> {};
TEST_P(LoginReplyRefused, Error) {
  try {
    LoginReply::fromFields(GetParam().fields, {});
    FAIL() << "decoded";
  } catch (const ProvisioningError& e) {
    EXPECT_EQ(e, GetParam().error);
  }
}

const ReplyErrorCase kReplyErrors[] = {
    {"empty", {}, ProvisioningError(K::invalidResponse)},
    {"fail_with_code_and_message",
     parseFields("result=FAIL\nerror=12\nerrormsg=Bad+password"),
     ProvisioningError::server("12", "Bad password")},
    {"fail_bare", {{"result", "fail"}}, ProvisioningError::server(std::nullopt, std::nullopt)},
    {"empty_session", {{"sessionid", ""}, {"servers", "<l/>"}}, ProvisioningError(K::invalidResponse)},
    {"missing_servers", {{"sessionid", "s"}}, ProvisioningError(K::invalidResponse)},
    {"servers_not_xml", {{"sessionid", "s"}, {"servers", "not xml"}}, ProvisioningError(K::invalidResponse)},
};
INSTANTIATE_TEST_SUITE_P(Table, LoginReplyRefused, ::testing::ValuesIn(kReplyErrors),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LoginReplyDecode, NotUTF8) {
  EXPECT_THROW(LoginReply::fromData("sessionid=\xff\xfe", {}), ProvisioningError);
}

TEST(UnmaskingKey, WordsAndMasks) {
  EXPECT_EQ(unmaskingKey("0123456789abcde", {1, 2}), 0u);
  std::string sixteen("\x01\x00\x00\x00\x02\x00\x00\x00\x04\x00\x00\x00\x08\x00\x00\x00", 16);
  // low = w0 ^ w3 ^ maskLow, high = w1 ^ w2 ^ maskHigh
  EXPECT_EQ(unmaskingKey(sixteen, {0x100, 0x200}), (std::uint64_t{0x206} << 32) | 0x109);
  EXPECT_EQ(unmaskingKey(sixteen + "ignored tail bytes", {0x100, 0x200}), unmaskingKey(sixteen, {0x100, 0x200}));
}

TEST(WireGuardProxyServers, FromTemplate) {
  auto fields = validFields();
  fields["servers"] =
      "<l><server><sid>1</sid><name>A</name><proto>wg</proto><ip>1.2.3.4</ip><ports>0,51820</ports></server>"
      "<server><sid>2</sid><name>B</name><proto>wg</proto><ip>bad</ip></server>"
      "<server><sid>3</sid><name>C</name><proto>wg</proto><ip>1.2.3.5</ip></server></l>";
  fields["wg_keepalive"] = "15";
  auto reply = LoginReply::fromFields(fields, {});
  ProxyServer wg;
  wg.type = ProxyProtocol::wireguard;
  wg.port = 1000;
  auto list = reply.wireGuardProxyServers(wg);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].port, 51820);
  EXPECT_EQ(list[1].port, 1000);
  EXPECT_EQ(list[0].wgKeepalive, 15);
  EXPECT_EQ(list[0].remark, "A");
  EXPECT_NE(list[0].id, list[1].id);
  EXPECT_NE(reply.wireGuardProxyServers(wg)[0].id, list[0].id);
  wg.wgKeepalive = 25;
  EXPECT_EQ(reply.wireGuardProxyServers(wg)[0].wgKeepalive, 25);
  ProxyServer ss;
  EXPECT_THROW(reply.wireGuardProxyServers(ss), ProvisioningError);
}

// The data the application and the command line word a failure from.
TEST(ProvisioningErrorRecord, CarriesItsData) {
  auto refused = ProvisioningError::server("E1", "Bad");
  EXPECT_EQ(refused.kind(), ProvisioningError::Kind::server);
  EXPECT_EQ(refused.code(), std::optional<std::string>("E1"));
  EXPECT_EQ(refused.message(), std::optional<std::string>("Bad"));
  EXPECT_STREQ(refused.what(), "provisioning: server refused, error E1: Bad");
  auto status = ProvisioningError::http(404);
  EXPECT_EQ(status.kind(), ProvisioningError::Kind::http);
  EXPECT_EQ(status.status(), 404);
  EXPECT_STREQ(status.what(), "provisioning: HTTP status 404");
  EXPECT_FALSE(ProvisioningError::server(std::nullopt, std::nullopt) == ProvisioningError::server("", std::nullopt));
  EXPECT_FALSE(ProvisioningError::server(std::nullopt, "x") == ProvisioningError::server("", "x"));
}

}  // namespace
}  // namespace vindle::astrill
