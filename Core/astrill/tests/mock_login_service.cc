#include "mock_login_service.h"

#include <arpa/inet.h>

#include <sstream>

#include "support/hex.h"

namespace vindle::astrill::testing {

std::uint64_t mockUnmaskingKey(const std::string& s) {
  auto w = [&](size_t at) {
    std::uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k])) << (8 * k);
    return v;
  };
  return (static_cast<std::uint64_t>(w(4) ^ w(8) ^ kTestMaskHigh) << 32) | (w(0) ^ w(12) ^ kTestMaskLow);
}

std::string maskAddress(const std::string& ip, std::int64_t sid, std::uint64_t key) {
  in_addr a{};
  inet_pton(AF_INET, ip.c_str(), &a);
  auto s = static_cast<std::uint32_t>(sid);
  std::uint32_t v = ntohl(a.s_addr) ^ static_cast<std::uint32_t>(key) ^ s ^ (s << 8) ^ (s << 16) ^ (s << 24);
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

std::string maskPSK(const std::string& hex, std::int64_t sid, std::uint64_t key) {
  std::uint32_t mask = static_cast<std::uint32_t>(key >> 32) ^ static_cast<std::uint32_t>(sid << 8);
  std::string bytes = hexDecode(hex).value_or(std::string());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ ((mask >> (8 * (i % 4))) & 255));
  return hexEncode(bytes);
}

MockResponse MockLoginService::answer(const MockRequest& request) {
  lastOpened = openSealedRequest(request.body, serviceKey());
  if (!lastOpened) return {400, "unreadable"};
  lastFields.clear();
  std::istringstream lines(lastOpened->message);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) lastFields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (status != 200) return {status, "status"};
  std::string text;
  if (lastFields["function"] != "ioslogin" || lastFields["username"] != username ||
      lastFields["password"] != password) {
    text = "result=FAIL\nerror=3\nerrormsg=Wrong+password";
  } else {
    std::uint64_t key = mockUnmaskingKey(kTestSessionID);
    std::string xml = "<servers>";
    for (const auto& s : servers) {
      xml += "<server><sid>" + std::to_string(s.sid) + "</sid><name>" + s.name + "</name><proto>" + s.proto +
             "</proto><ip>" + maskAddress(s.ip, s.sid, key) + "</ip><ports>" + s.ports + "</ports><psk>" +
             maskPSK(s.pskHex, s.sid, key) + "</psk><rsakeyid>1</rsakeyid><ver>4</ver><cipher>" +
             std::to_string(s.cipher) + "</cipher></server>";
    }
    xml += "</servers>";
    std::string spki = serviceKey().spkiBase64;
    std::string escaped;
    for (char c : spki) escaped += c == '+' ? std::string("%2B") : std::string(1, c);
    text = "result=OK\nsessionid=" + std::string(kTestSessionID) + "\nuserid=" + userID + "\nwg_keepalive=25\n" +
           "rsa_keys=1=" + escaped + "\nservers=" + xml;
  }
  std::string plain = text;
  if (mode == Mode::inflateAtLimit) plain = std::string(4194304, 'x');
  if (mode == Mode::inflateOverLimit) plain = std::string(4194305, 'x');
  lastReplyPlain = plain;
  std::string body = sealReply(deflateRaw(plain), lastOpened->secret);
  switch (mode) {
    case Mode::shortBody:
      body.resize(32);
      break;
    case Mode::flippedToken:
      body[3] = static_cast<char>(body[3] ^ 1);
      break;
    case Mode::flippedDigest:
      body[20] = static_cast<char>(body[20] ^ 1);
      break;
    case Mode::hugeBody:
      body = std::string(1048577, 'z');
      break;
    default:
      break;
  }
  lastReplyBody = body;
  return {200, body};
}

}  // namespace vindle::astrill::testing
