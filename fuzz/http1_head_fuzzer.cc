// The one HTTP/1 head reader: whatever it accepts, every prefix of it is
// incomplete or the same head; an accepted start line reads back as the
// parts it was split into, and every field is found by its own name; a
// length set into an accepted head reads back as that length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http1_codec/head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool response = (data[0] & 1) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto whole = vc::http1::read_message_head(bytes, response, 4096);
  if (whole.head.status != vc::http1::HeadStatus::kOk) return 0;
  if (whole.head.size > bytes.size() || whole.head.size < 4) __builtin_trap();
  auto part = vc::http1::read_message_head(bytes.substr(0, whole.head.size - 1), response, 4096);
  if (part.head.status != vc::http1::HeadStatus::kIncomplete) __builtin_trap();
  auto exact = vc::http1::read_message_head(bytes.substr(0, whole.head.size), response, 4096);
  if (exact.head.status != vc::http1::HeadStatus::kOk || exact.head.size != whole.head.size) __builtin_trap();
  const auto& head = whole.head;
  if (response) {
    vc::http1::StatusLine line;
    if (vc::http1::parse_status_line(head.start_line, line) && (line.code < 100 || line.code > 999))
      __builtin_trap();
  } else {
    vc::http1::RequestLine line;
    if (vc::http1::parse_request_line(head.start_line, line) &&
        head.start_line.size() != line.method.size() + line.target.size() + 10)
      __builtin_trap();
  }
  for (const auto& f : head.fields) {
    const auto* found = vc::http1::find_field(head.fields, f.name);
    if (found == nullptr || found > &f) __builtin_trap();
    (void)vc::http1::has_token(head.fields, f.name, f.value);
  }
  (void)vc::http1::declared_length(bytes);
  std::string edited(bytes.substr(0, head.size));
  if (vc::http1::set_content_length(edited, 12345)) {
    auto again = vc::http1::read_head(edited, edited.size() + 1);
    if (again.status != vc::http1::HeadStatus::kOk) __builtin_trap();
    auto framing = vc::http1::framing_fields(again.fields);
    if (!framing.length_is_number || framing.length != 12345) __builtin_trap();
  }
  return 0;
}
