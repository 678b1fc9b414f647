#include "protocol/openweb_codec.h"

#include <string_view>

#include "http1_codec/head.h"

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
  // One byte past the buffer: a head that does not fit stays incomplete, and
  // the caller reports the full buffer.
  http1::Head head = http1::read_head(text, kMaxAnswer + 1);
  if (head.status == http1::HeadStatus::kIncomplete) return a;
  http1::StatusLine status;
  if (head.status == http1::HeadStatus::kRefused || !http1::parse_status_line(head.start_line, status)) {
    a.kind = Answer::bad_reply;
    return a;
  }
  a.status = status.code;
  if (status.code == 403) {
    a.kind = Answer::denied;
    a.access_denied = text.find("ERR_CACHE_ACCESS_DENIED") != std::string_view::npos;
    const http1::Field* message = http1::find_field(head.fields, "X-Message");
    if (a.access_denied && message != nullptr) a.message = std::string(message->value.substr(0, 159));
    return a;
  }
  a.kind = Answer::connected;
  a.header_length = head.size;
  a.extra_ips = http1::find_field(head.fields, "X-OpenWeb-Extra-Ips") != nullptr;
  return a;
}

}  // namespace vc::openweb
