#include "protocol/openweb_codec.h"

#include <string.h>

#include <algorithm>
#include <string_view>

namespace vc::openweb {

std::string header_text(const std::string& destination, const std::string& user_base64, bool extra_ips) {
  std::string t = "CONNECT " + destination + " HTTP/1.1\r\nProxy-Authorization: Basic " + user_base64 + "\r\n";
  if (extra_ips) t += "X-OpenWeb-Cmd: extraips\r\n";
  t += "\r\n";
  return t;
}

Answer parse_answer(const uint8_t* data, size_t n) {
  Answer a;
  std::string_view text(reinterpret_cast<const char*>(data), n);
  if (n < 4) return a;
  if (text.substr(0, 4) != "HTTP") {
    a.kind = Answer::bad_reply;
    return a;
  }
  size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) return a;
  size_t space = text.find(' ');
  if (space == std::string_view::npos || space > end) {
    a.kind = Answer::bad_reply;
    return a;
  }
  int status = 0;
  for (size_t i = space + 1; i < end && i < space + 4 && text[i] >= '0' && text[i] <= '9'; ++i)
    status = status * 10 + (text[i] - '0');
  a.status = status;
  std::string_view header = text.substr(0, end + 2);
  if (status == 403) {
    a.kind = Answer::denied;
    a.access_denied = text.find("ERR_CACHE_ACCESS_DENIED") != std::string_view::npos;
    size_t m = header.find("\r\nX-Message:");
    if (a.access_denied && m != std::string_view::npos) {
      size_t from = m + strlen("\r\nX-Message:") + 1;
      size_t to = from <= header.size() ? header.find('\r', from) : std::string_view::npos;
      if (from <= header.size() && to != std::string_view::npos)
        a.message = std::string(header.substr(from, std::min<size_t>(to - from, 159)));
    }
    return a;
  }
  a.kind = Answer::connected;
  a.header_length = end + 4;
  a.extra_ips = header.find("\r\nX-OpenWeb-Extra-Ips:") != std::string_view::npos;
  return a;
}

}  // namespace vc::openweb
