#include "http_connect.h"

#include <openssl/base64.h>

#include <string_view>

#include "common/text.h"
#include "http1_codec/head.h"

namespace vc::alt {

std::optional<Bytes> http_connect_request(const std::string& host, std::uint16_t port,
                                          const std::optional<std::string>& username,
                                          const std::optional<std::string>& password) {
  if (host.empty() || host.size() > 255) return std::nullopt;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  const std::string authority = vc::authority(host, port);
  std::string text = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (username && password) {
    std::string joined = *username + ":" + *password;
    std::size_t encoded_len = 0;
    EVP_EncodedLength(&encoded_len, joined.size());
    std::string encoded(encoded_len, '\0');
    std::size_t n = EVP_EncodeBlock(reinterpret_cast<std::uint8_t*>(encoded.data()),
                                    reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size());
    encoded.resize(n);
    text += "Proxy-Authorization: Basic " + encoded + "\r\n";
    std::fill(joined.begin(), joined.end(), '\0');
    std::fill(encoded.begin(), encoded.end(), '\0');
  }
  text += "Proxy-Connection: Keep-Alive\r\n\r\n";
  Bytes out(text.begin(), text.end());
  std::fill(text.begin(), text.end(), '\0');
  return out;
}

ReplyRead read_http_connect_reply(std::span<const std::uint8_t> in) {
  std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  http1::Head head = http1::read_head(text, kHttpReplyCap);
  if (head.status == http1::HeadStatus::kIncomplete) return {};
  http1::StatusLine status;
  if (head.status == http1::HeadStatus::kRefused || !http1::parse_status_line(head.start_line, status) ||
      status.major != 1)
    return {ReplyRead::invalid, 0, 0};
  auto klass = static_cast<std::uint8_t>(status.code / 100);
  return {klass == 2 ? ReplyRead::ok : ReplyRead::refused, head.size, klass};
}

}  // namespace vc::alt
