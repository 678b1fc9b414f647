#include "support/uuid.h"
#include "support/hex.h"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

namespace vindle {

namespace {
void fillRandom(std::uint8_t* out, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::getrandom(out + got, len - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on a kernel that has it; keep going with a
      // seeded generator rather than returning a predictable id.
      std::random_device rd;
      for (; got < len; ++got) out[got] = static_cast<std::uint8_t>(rd());
      return;
    }
    got += static_cast<size_t>(n);
  }
}

// Random bytes for ids, drawn from the kernel a block at a time: an import
// of tens of thousands of servers made one system call per id. A forked child
// drops the block it inherited, so parent and child never hand out the same
// ids.
std::atomic<unsigned> forkGeneration{0};

void takeRandom(std::uint8_t* out, size_t len) {
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); }); });
  struct Pool {
    std::array<std::uint8_t, 512> bytes{};
    size_t used = 512;
    unsigned generation = 0;
  };
  thread_local Pool pool;
  if (unsigned generation = forkGeneration.load(); generation != pool.generation) {
    pool.generation = generation;
    pool.used = pool.bytes.size();
  }
  if (len > pool.bytes.size()) return fillRandom(out, len);
  if (pool.bytes.size() - pool.used < len) {
    fillRandom(pool.bytes.data(), pool.bytes.size());
    pool.used = 0;
  }
  std::memcpy(out, pool.bytes.data() + pool.used, len);
  // Bytes handed out are not kept.
  std::memset(pool.bytes.data() + pool.used, 0, len);
  pool.used += len;
}

std::string format(const Uuid::Bytes& b, const char* digits) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 0xF]);
  }
  return out;
}
}  // namespace

Uuid Uuid::random() {
  Bytes b;
  takeRandom(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes b{};
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hexDigitValue(text[i]);
    int lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[byte++] = static_cast<std::uint8_t>((hi << 4) | lo);
    i += 2;
  }
  return Uuid(b);
}

std::string Uuid::string() const { return format(bytes_, "0123456789ABCDEF"); }

std::string Uuid::lowercaseString() const { return format(bytes_, "0123456789abcdef"); }

bool Uuid::isNil() const {
  for (auto v : bytes_)
    if (v) return false;
  return true;
}

}  // namespace vindle
