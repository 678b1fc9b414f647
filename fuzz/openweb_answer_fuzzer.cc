// The OpenWeb answer parser on a decrypted server answer: a header length
// never passes the bytes held, and every prefix of a complete answer asks
// for more or fails, never connects early.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "protocol/openweb_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vc::openweb::Answer;
  Answer a = vc::openweb::parse_answer(data, size);
  if (a.kind == Answer::connected) {
    if (a.header_length > size || a.header_length < 8) abort();
    Answer shorter = vc::openweb::parse_answer(data, a.header_length - 1);
    if (shorter.kind == Answer::connected) abort();
  }
  if (a.message.size() > 159) abort();
  return 0;
}
