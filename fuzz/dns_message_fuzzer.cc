#include <cstdint>

#include "support/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  vindle::dnsmsg::Bytes message(data, size);
  vindle::dnsmsg::MessageReader reader(message);
  while (auto question = reader.nextQuestion()) {
    if (question->end > size) __builtin_trap();
    (void)question->name.text();
  }
  while (auto record = reader.nextRecord()) {
    if (record->end > size || record->dataOffset + record->data.size() != record->end) __builtin_trap();
    if (auto owner = vindle::dnsmsg::readName(message, record->offset)) {
      // A name never spells out more than its wire limit.
      std::size_t wire = 1;
      for (auto label : owner->labels) wire += 1 + label.size();
      if (wire > vindle::dnsmsg::kMaxNameLength) __builtin_trap();
    }
    // Names inside record data (CNAME, SVCB targets) are read the same way.
    (void)vindle::dnsmsg::readName(message, record->dataOffset);
    (void)vindle::dnsmsg::skipName(record->data, 0);
  }
  return 0;
}
