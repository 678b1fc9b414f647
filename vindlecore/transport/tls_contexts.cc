#include "transport/tls_contexts.h"

#include "common/process_services.h"
#include "transport/tls.h"

namespace vc::tls {

bssl::UniquePtr<SSL_CTX> Contexts::context(const Profile& profile, const char* alpn, int insecure) {
  std::string file = insecure ? std::string() : ca_file();
  std::string key =
      std::string(profile.row) + "|" + (alpn != nullptr ? alpn : "") + "|" + (insecure ? "1" : "0") + "|" + file;
  std::lock_guard lock(mu_);
  auto it = contexts_.find(key);
  if (it == contexts_.end()) {
    X509_STORE* store = nullptr;
    if (!insecure) {
      auto known = stores_.find(file);
      if (known == stores_.end()) known = stores_.emplace(file, load_trust_store(file)).first;
      store = known->second.get();
    }
    bssl::UniquePtr<SSL_CTX> made = make_client_context(profile, alpn, insecure, store);
    if (!made) return nullptr;
    it = contexts_.emplace(std::move(key), std::move(made)).first;
  }
  SSL_CTX_up_ref(it->second.get());
  return bssl::UniquePtr<SSL_CTX>(it->second.get());
}

size_t Contexts::size() const {
  std::lock_guard lock(mu_);
  return contexts_.size();
}

bssl::UniquePtr<SSL_CTX> own_context(const Profile& profile, const char* alpn, int insecure) {
  bssl::UniquePtr<X509_STORE> store = insecure ? nullptr : load_trust_store(ca_file());
  return make_client_context(profile, alpn, insecure, store.get());
}

}  // namespace vc::tls

namespace vc {
std::unique_ptr<tls::Contexts, ServiceDeleter> make_tls_contexts() {
  return std::unique_ptr<tls::Contexts, ServiceDeleter>(new tls::Contexts);
}
void ServiceDeleter::operator()(tls::Contexts* contexts) const noexcept { delete contexts; }
}  // namespace vc
