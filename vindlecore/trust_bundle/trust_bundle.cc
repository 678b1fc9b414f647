#include "trust_bundle/trust_bundle.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vc::trust {
namespace {

using Digest = std::array<std::uint8_t, SHA256_DIGEST_LENGTH>;

// The certificates of one file: their DER bytes one after another, and one
// entry per certificate sorted by its subject's hash (the hash OpenSSL's
// certificate folders are named by, over the name's canonical form).
struct Index {
  struct Entry {
    std::uint32_t subject_hash;
    std::uint32_t offset;
    std::uint32_t length;
  };
  Digest digest{};  // of the file's text
  std::string der;
  std::vector<Entry> entries;
};

bool read_file(const std::string& path, std::string& text, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  return true;
}

Digest digest_of(const std::string& text) {
  Digest digest{};
  SHA256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), digest.data());
  return digest;
}

std::shared_ptr<const Index> read_index(const std::string& path, const std::string& text, const Digest& digest,
                                        std::string* error) {
  bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(text.data(), text.size()));
  if (!bio) {
    if (error) *error = "out of memory reading " + path;
    return nullptr;
  }
  auto index = std::make_shared<Index>();
  index->digest = digest;
  ERR_clear_error();
  for (;;) {
    // One certificate parsed at a time: the next one reuses its memory.
    bssl::UniquePtr<X509> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
      std::uint32_t code = ERR_peek_last_error();
      ERR_clear_error();
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) break;
      if (error) *error = "certificate " + std::to_string(index->entries.size() + 1) + " of " + path + " does not parse";
      return nullptr;
    }
    std::uint8_t* der = nullptr;
    int length = i2d_X509(certificate.get(), &der);
    if (length <= 0 || index->der.size() + static_cast<std::size_t>(length) > UINT32_MAX) {
      OPENSSL_free(der);
      if (error) *error = "certificate " + std::to_string(index->entries.size() + 1) + " of " + path + " does not parse";
      return nullptr;
    }
    auto hash = static_cast<std::uint32_t>(X509_NAME_hash(X509_get_subject_name(certificate.get())));
    index->entries.push_back(
        {hash, static_cast<std::uint32_t>(index->der.size()), static_cast<std::uint32_t>(length)});
    index->der.append(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
  }
  if (index->entries.empty()) {
    if (error) *error = path + " holds no certificate";
    return nullptr;
  }
  std::stable_sort(index->entries.begin(), index->entries.end(),
                   [](const Index::Entry& a, const Index::Entry& b) { return a.subject_hash < b.subject_hash; });
  index->entries.shrink_to_fit();
  index->der.shrink_to_fit();
  return index;
}

bool valid_now(X509* certificate) {
  return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
         X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

// The issuer of `subject` among the index's certificates: one that issued it
// (name, key identifiers and key usage agree); `subject` itself first (a
// self-signed certificate is trusted only when the file holds that very
// one, and a renewed root often shares its name and key with the old),
// then one valid now before one that is not. The signature is checked by
// the verification itself.
int find_issuer(const Index& index, X509** issuer, X509* subject) {
  auto hash = static_cast<std::uint32_t>(X509_NAME_hash(X509_get_issuer_name(subject)));
  auto [first, last] = std::equal_range(
      index.entries.begin(), index.entries.end(), Index::Entry{hash, 0, 0},
      [](const Index::Entry& a, const Index::Entry& b) { return a.subject_hash < b.subject_hash; });
  bssl::UniquePtr<X509> chosen;
  // What the parsing queues goes; what the verification queued before stays.
  ERR_set_mark();
  for (auto entry = first; entry != last; ++entry) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(index.der.data() + entry->offset);
    bssl::UniquePtr<X509> candidate(d2i_X509(nullptr, &bytes, entry->length));
    if (!candidate || X509_check_issued(candidate.get(), subject) != X509_V_OK) continue;
    if (X509_cmp(candidate.get(), subject) == 0) {
      chosen = std::move(candidate);
      break;
    }
    if (!chosen || (valid_now(candidate.get()) && !valid_now(chosen.get()))) chosen = std::move(candidate);
  }
  ERR_pop_to_mark();
  if (!chosen) return 0;
  *issuer = chosen.release();
  return 1;
}

// A few files per process (the system's bundle, SSL_CERT_FILE): each has a
// slot of its own with an issuer callback of its own, since a store carries
// no data of its caller's for the callback to find its index by. A file
// past the last slot is loaded the usual way.
constexpr std::size_t kSlots = 8;

struct Slot {
  std::string path;
  std::shared_ptr<const Index> index;
};

struct Slots {
  std::mutex mutex;
  std::array<Slot, kSlots> slots;
};

Slots& slots() {
  static Slots* table = new Slots;  // used by verifications until the process ends
  return *table;
}

template <std::size_t N>
int slot_issuer(X509** issuer, X509_STORE_CTX*, X509* subject) {
  std::shared_ptr<const Index> index;
  {
    Slots& table = slots();
    std::lock_guard lock(table.mutex);
    index = table.slots[N].index;
  }
  return index ? find_issuer(*index, issuer, subject) : 0;
}

template <std::size_t... N>
constexpr std::array<X509_STORE_CTX_get_issuer_fn, kSlots> issuer_callbacks(std::index_sequence<N...>) {
  return {&slot_issuer<N>...};
}
constexpr auto kIssuerCallbacks = issuer_callbacks(std::make_index_sequence<kSlots>());

bssl::UniquePtr<X509_STORE> loaded_store(const std::string& path, std::string* error) {
  bssl::UniquePtr<X509_STORE> store(X509_STORE_new());
  if (store && X509_STORE_load_locations(store.get(), path.c_str(), nullptr) == 1) return store;
  ERR_clear_error();
  if (error) *error = "cannot load trusted certificates from " + path;
  return nullptr;
}

}  // namespace

bssl::UniquePtr<X509_STORE> bundle_store(const std::string& path, std::string* error) {
  // Read whole each time (a few hundred KiB): a file rewritten in place
  // within one tick of the clock keeps its size and time.
  std::string text;
  if (!read_file(path, text, error)) return nullptr;
  Digest digest = digest_of(text);
  Slots& table = slots();
  std::size_t n = 0;
  {
    std::lock_guard lock(table.mutex);
    while (n < kSlots && !table.slots[n].path.empty() && table.slots[n].path != path) ++n;
    if (n == kSlots) return loaded_store(path, error);
    Slot& slot = table.slots[n];
    if (slot.path.empty() || !slot.index || slot.index->digest != digest) {
      // Fails closed: stores made from the file's earlier text trust
      // nothing once it no longer reads. A file that never read takes no
      // slot.
      slot.index = read_index(path, text, digest, error);
      if (slot.index) slot.path = path;
    }
    if (!slot.index) return nullptr;
  }
  bssl::UniquePtr<X509_STORE> store(X509_STORE_new());
  if (!store) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  X509_STORE_set_get_issuer(store.get(), kIssuerCallbacks[n]);
  return store;
}

IndexFigures index_figures(const std::string& path) {
  Slots& table = slots();
  std::lock_guard lock(table.mutex);
  for (const Slot& slot : table.slots) {
    if (slot.path != path || !slot.index) continue;
    return {slot.index->entries.size(), slot.index->der.size() + slot.index->entries.size() * sizeof(Index::Entry)};
  }
  return {};
}

}  // namespace vc::trust
