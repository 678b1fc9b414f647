#include "route/blockset.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>


namespace {

struct Slot {
  const char* text = nullptr;
  uint32_t length = 0;
};

uint64_t hash_lower(const char* s, size_t n) {
  uint64_t h = 0x14650fb0739d0383ULL;
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<uint8_t>(tolower(static_cast<unsigned char>(s[i])));
    h *= 0x100000001b3ULL;
  }
  return h;
}

size_t capacity_for(size_t n) {
  size_t cap = 16;
  while (cap < 2 * n) cap <<= 1;
  return cap;
}

}  // namespace

struct vc_blockset {
  std::vector<Slot> slots;
  size_t count = 0;
  // Texts the set owns: added names and whole list files read into memory.
  std::vector<std::unique_ptr<char[]>> owned;
  int files = 0;

  bool find(const char* s, size_t n) const {
    size_t mask = slots.size() - 1;
    for (size_t i = hash_lower(s, n) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.text == nullptr) return false;
      if (slot.length == n && strncasecmp(slot.text, s, n) == 0) return true;
    }
  }
  void place(const char* s, uint32_t n) {
    size_t mask = slots.size() - 1;
    size_t i = hash_lower(s, n) & mask;
    while (slots[i].text != nullptr) i = (i + 1) & mask;
    slots[i] = Slot{s, n};
  }
  void resize(size_t cap) {
    if (cap <= slots.size()) return;
    std::vector<Slot> old;
    old.swap(slots);
    slots.assign(cap, Slot{});
    for (const Slot& s : old) {
      if (s.text != nullptr) place(s.text, s.length);
    }
  }
  // Inserts a reference to text that outlives the set's use of it.
  bool insert_ref(const char* s, size_t n) {
    if (n < 1 || n > 255) return false;
    if (find(s, n)) return false;
    if (count * 2 + 2 >= slots.size()) resize(slots.size() * 2);
    place(s, static_cast<uint32_t>(n));
    ++count;
    return true;
  }
};

extern "C" vc_blockset_t* vc_blockset_new(size_t expected) {
  auto* set = new (std::nothrow) vc_blockset;
  if (set == nullptr) return nullptr;
  set->slots.assign(expected == 0 ? 32 : capacity_for(expected), Slot{});
  return set;
}

extern "C" void vc_blockset_free(vc_blockset_t* set) { delete set; }
extern "C" size_t vc_blockset_count(const vc_blockset_t* set) { return set != nullptr ? set->count : 0; }

extern "C" void vc_blockset_add(vc_blockset_t* set, const char* text) {
  if (set == nullptr || text == nullptr) return;
  if (text[0] == '.') ++text;
  size_t n = strlen(text);
  if (n < 1 || n > 255 || set->find(text, n)) return;
  std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
  if (!copy) return;
  for (size_t i = 0; i < n; ++i) copy[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
  copy[n] = '\0';
  if (set->insert_ref(copy.get(), n)) set->owned.push_back(std::move(copy));
}

extern "C" long vc_blockset_load_file(vc_blockset_t* set, const char* path) {
  if (set == nullptr || path == nullptr || set->files >= 4) return -1;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > (1LL << 31)) {
    ::close(fd);
    return -1;
  }
  size_t size = static_cast<size_t>(st.st_size);
  std::unique_ptr<char[]> data(new (std::nothrow) char[size + 1]);
  if (!data) {
    ::close(fd);
    return -1;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t r = ::read(fd, data.get() + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got == 0) return -1;
  size = got;
  data[size] = '\0';
  size_t lines = 1;
  for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  set->resize(capacity_for(set->count + lines));
  long added = 0;
  char* p = data.get();
  char* end = p + size;
  while (p < end) {
    char* nl = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    char* line_end = nl != nullptr ? nl : end;
    char* s = p;
    char* e = line_end;
    while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
    while (s < e && (*s == ' ' || *s == '\t')) ++s;
    if (s < e && *s != '#' && *s != '!') {
      if (*s == '.') ++s;
      if (set->insert_ref(s, static_cast<size_t>(e - s))) ++added;
    }
    p = line_end + 1;
  }
  set->owned.push_back(std::move(data));
  ++set->files;
  return added;
}

extern "C" int vc_blockset_contains(const vc_blockset_t* set, const char* name) {
  if (set == nullptr || set->count == 0 || name == nullptr) return 0;
  size_t n = strnlen(name, 256);
  if (n == 0 || n >= 256) return 0;
  const char* s = name;
  while (true) {
    if (set->find(s, n - static_cast<size_t>(s - name))) return 1;
    const char* dot = static_cast<const char*>(memchr(s, '.', n - static_cast<size_t>(s - name)));
    if (dot == nullptr) return 0;
    s = dot + 1;
    if (s >= name + n) return 0;
  }
}
