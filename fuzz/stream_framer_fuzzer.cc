// The streaming HTTP/1 framer over arbitrary bytes, fed whole and in pieces
// whose sizes come from the input: what it hands out is always the input
// unchanged up to where it stopped, but for the empty lines it drops before
// a request line; it never holds more than one head's limit, and where
// messages begin and end never depends on how the bytes were cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http1_codec/stream_framer.h"

namespace {

using vc::http1::StreamFramer;

constexpr size_t kMaxHead = 2048;

struct Run {
  std::string out;         // every byte handed out, in order
  std::string boundaries;  // "h<offset>" at each head, "e<offset>" at each message end
  bool refused = false;
};

Run frame(bool response, bool head_first, std::string_view input, const uint8_t* steps, size_t step_count) {
  StreamFramer framer(response, kMaxHead);
  if (response) {
    framer.answer_to(head_first ? "HEAD" : "GET");
    for (int i = 0; i < 8; ++i) framer.answer_to("GET");
  }
  Run run;
  // Bytes of the input up to `start` that were not handed out: dropped empty
  // lines, which only a request side may drop, in whole CR LF pairs. They
  // join the transcript so that it stays the input.
  size_t out_end = 0;  // where in the input the transcript ends
  auto dropped_until = [&](size_t start) {
    if (start <= out_end) return;
    std::string_view gap = input.substr(out_end, start - out_end);
    if (response || gap.size() % 2 != 0) __builtin_trap();
    for (size_t i = 0; i < gap.size(); i += 2)
      if (gap[i] != '\r' || gap[i + 1] != '\n') __builtin_trap();
    run.out.append(gap);
    out_end = start;
  };
  size_t at = 0, step_at = 0;
  while (at < input.size() && !run.refused) {
    size_t step = step_count == 0 ? input.size() : 1 + steps[step_at++ % step_count] % 97;
    std::string_view in = input.substr(at, step);
    at += in.size();
    while (!in.empty() && !run.refused) {
      StreamFramer::Span span = framer.next(in);
      if (span.kind == StreamFramer::Kind::kRefused) {
        run.refused = true;
        break;
      }
      // A head is handed out from the framer's copy once its end was taken.
      size_t consumed = at - in.size();
      size_t start = span.kind == StreamFramer::Kind::kHead ? consumed - span.bytes.size()
                     : span.bytes.empty()                   ? out_end
                                                            : static_cast<size_t>(span.bytes.data() - input.data());
      dropped_until(start);
      if (span.kind == StreamFramer::Kind::kHead) run.boundaries += "h" + std::to_string(run.out.size());
      run.out.append(span.bytes);
      out_end = start + span.bytes.size();
      if (span.message_end) run.boundaries += "e" + std::to_string(run.out.size());
    }
  }
  if (!run.refused && !framer.holds_partial_head() && framer.at_boundary()) dropped_until(input.size());
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool response = (data[0] & 1) != 0;
  bool head_first = (data[0] & 2) != 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  Run whole = frame(response, head_first, input, nullptr, 0);
  Run pieces = frame(response, head_first, input, data + 1, std::min<size_t>(size - 1, 16));
  for (const Run* run : {&whole, &pieces}) {
    if (input.compare(0, run->out.size(), run->out) != 0) __builtin_trap();
    if (!run->refused && input.size() - run->out.size() >= kMaxHead) __builtin_trap();
  }
  if (whole.refused != pieces.refused) __builtin_trap();
  if (!whole.refused && (whole.out != pieces.out || whole.boundaries != pieces.boundaries)) __builtin_trap();
  return 0;
}
