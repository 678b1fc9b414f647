#include "nearby/avahi_discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <string>

#include "nearby/nearby_wire.h"

namespace vindle::nearby {

namespace {

const std::string kType(kServiceType);

std::string avahiError(AvahiClient* client) {
  return client ? avahi_strerror(avahi_client_errno(client)) : std::string("Avahi is not available");
}

}  // namespace

// Every field is touched with the poll's lock held (the callbacks run on the
// poll's thread, which holds it for them).
namespace {

std::map<std::string, std::string> txtEntries(AvahiStringList* txt) {
  std::map<std::string, std::string> entries;
  for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
    char* k = nullptr;
    char* v = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(item, &k, &v, &size) == 0) {
      entries[k] = v ? std::string(v, size) : std::string();
      avahi_free(k);
      avahi_free(v);
    }
  }
  return entries;
}

}  // namespace

std::optional<std::map<std::string, std::string>> txtEntriesFromWire(std::string_view record) {
  AvahiStringList* list = nullptr;
  if (avahi_string_list_parse(record.data(), record.size(), &list) != 0) return std::nullopt;
  auto entries = txtEntries(list);
  avahi_string_list_free(list);
  return entries;
}

struct AvahiDiscovery::Impl {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;

  // Publication.
  bool publishing = false;
  std::string name;
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;
  FailureHandler onPublishFailed;
  AvahiEntryGroup* group = nullptr;

  // Browsing.
  bool browsing = false;
  ResultsHandler onResults;
  FailureHandler onBrowseFailed;
  AvahiServiceBrowser* browser = nullptr;
  std::map<std::string, BrowseResult> results;  // by service name and domain
  std::map<std::string, AvahiServiceResolver*> resolvers;

  struct Lock {
    explicit Lock(AvahiThreadedPoll* p) : poll(p) { avahi_threaded_poll_lock(poll); }
    ~Lock() { avahi_threaded_poll_unlock(poll); }
    AvahiThreadedPoll* poll;
  };

  // Whether the poll was made; when not, `onFailed` hears so.
  bool started(const FailureHandler& onFailed) const {
    if (poll) return true;
    if (onFailed) onFailed(avahiError(nullptr));
    return false;
  }
  void failPublish(const std::string& error) {
    if (onPublishFailed) onPublishFailed(error);
  }
  void failBrowse(const std::string& error) {
    if (onBrowseFailed) onBrowseFailed(error);
  }

  // ---- publication ----

  void dropGroup() {
    if (group) avahi_entry_group_free(group);
    group = nullptr;
  }

  void register_() {
    if (!publishing || !client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
    if (!group) group = avahi_entry_group_new(client, &Impl::onGroup, this);
    if (!group) return failPublish(avahiError(client));
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : txt) list = avahi_string_list_add_pair(list, key.c_str(), value.c_str());
    int rc = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                  name.c_str(), kType.c_str(), nullptr, nullptr, port, list);
    avahi_string_list_free(list);
    if (rc == AVAHI_ERR_COLLISION) return rename();
    if (rc < 0 || (rc = avahi_entry_group_commit(group)) < 0) failPublish(avahi_strerror(rc));
  }

  // Another service holds the name: take Avahi's next alternative ("Name #2").
  void rename() {
    char* next = avahi_alternative_service_name(name.c_str());
    name = next;
    avahi_free(next);
    if (group) avahi_entry_group_reset(group);
    register_();
  }

  static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (self->group != g && self->group != nullptr) return;
    if (state == AVAHI_ENTRY_GROUP_COLLISION) self->rename();
    if (state == AVAHI_ENTRY_GROUP_FAILURE) self->failPublish(avahiError(avahi_entry_group_get_client(g)));
  }

  // ---- browsing ----

  void report() {
    if (!onResults) return;
    std::vector<BrowseResult> all;
    for (const auto& [key, result] : results) all.push_back(result);
    onResults(std::move(all));
  }

  void dropBrowser() {
    for (auto& [key, resolver] : resolvers) avahi_service_resolver_free(resolver);
    resolvers.clear();
    results.clear();
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
  }

  void startBrowser() {
    if (!browsing || browser || !client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
    browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kType.c_str(), nullptr,
                                        AvahiLookupFlags(0), &Impl::onBrowse, this);
    if (!browser) failBrowse(avahiError(client));
  }

  static std::string keyOf(const char* name, const char* domain) { return std::string(name) + "." + kType + "." + domain; }

  static void onBrowse(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (b != self->browser) return;
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        std::string key = keyOf(name, domain);
        if (self->results.count(key) || self->resolvers.count(key)) return;
        // Addresses of IPv4 only: a link-local IPv6 address needs its scope,
        // which a numeric host string does not carry.
        auto* resolver = avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                                                    AVAHI_PROTO_INET, AvahiLookupFlags(0), &Impl::onResolve, self);
        if (resolver) self->resolvers[key] = resolver;
        return;
      }
      case AVAHI_BROWSER_REMOVE: {
        std::string key = keyOf(name, domain);
        if (auto it = self->resolvers.find(key); it != self->resolvers.end()) {
          avahi_service_resolver_free(it->second);
          self->resolvers.erase(it);
        }
        if (self->results.erase(key)) self->report();
        return;
      }
      case AVAHI_BROWSER_FAILURE: self->failBrowse(avahiError(self->client)); return;
      default: return;
    }
  }

  static void onResolve(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                        const char* name, const char*, const char* domain, const char*, const AvahiAddress* address,
                        uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    std::string key = keyOf(name, domain);
    auto it = self->resolvers.find(key);
    if (it == self->resolvers.end() || it->second != r) return;
    self->resolvers.erase(it);
    if (event == AVAHI_RESOLVER_FOUND && address) {
      char text[AVAHI_ADDRESS_STR_MAX];
      avahi_address_snprint(text, sizeof text, address);
      BrowseResult result{key, name, std::nullopt, text, port};
      if (txt) result.txt = txtEntries(txt);
      self->results[key] = std::move(result);
      self->report();
    }
    avahi_service_resolver_free(r);
  }

  // ---- the client ----

  static void onClient(AvahiClient* c, AvahiClientState state, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->client = c;
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self->register_();
        self->startBrowser();
        return;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        if (self->group) avahi_entry_group_reset(self->group);
        return;
      case AVAHI_CLIENT_FAILURE:
        // The daemon went away: forget what it held and wait for it to return.
        self->dropGroup();
        self->dropBrowser();
        self->report();
        if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
          avahi_client_free(c);
          self->client = nullptr;
          int error = 0;
          self->client = avahi_client_new(avahi_threaded_poll_get(self->poll), AVAHI_CLIENT_NO_FAIL,
                                          &Impl::onClient, self, &error);
        } else {
          self->failPublish(avahiError(c));
          self->failBrowse(avahiError(c));
        }
        return;
      default: return;
    }
  }
};

AvahiDiscovery::AvahiDiscovery() : impl_(std::make_unique<Impl>()) {
  impl_->poll = avahi_threaded_poll_new();
  if (!impl_->poll) return;
  int error = 0;
  // NO_FAIL: with no daemon running the client waits for one to start.
  impl_->client = avahi_client_new(avahi_threaded_poll_get(impl_->poll), AVAHI_CLIENT_NO_FAIL, &Impl::onClient,
                                   impl_.get(), &error);
  avahi_threaded_poll_start(impl_->poll);
}

AvahiDiscovery::~AvahiDiscovery() {
  if (!impl_->poll) return;
  avahi_threaded_poll_stop(impl_->poll);
  impl_->dropGroup();
  impl_->dropBrowser();
  if (impl_->client) avahi_client_free(impl_->client);
  avahi_threaded_poll_free(impl_->poll);
}

void AvahiDiscovery::publish(const std::string& name, std::uint16_t port, const std::map<std::string, std::string>& txt,
                             FailureHandler onFailed) {
  if (!impl_->started(onFailed)) return;
  Impl::Lock lock(impl_->poll);
  impl_->dropGroup();
  impl_->publishing = true;
  impl_->name = name;
  impl_->port = port;
  impl_->txt = txt;
  impl_->onPublishFailed = std::move(onFailed);
  impl_->register_();
}

void AvahiDiscovery::unpublish() {
  if (!impl_->poll) return;
  Impl::Lock lock(impl_->poll);
  impl_->publishing = false;
  impl_->onPublishFailed = nullptr;
  impl_->dropGroup();
}

void AvahiDiscovery::browse(ResultsHandler onResults, FailureHandler onFailed) {
  if (!impl_->started(onFailed)) return;
  Impl::Lock lock(impl_->poll);
  impl_->dropBrowser();
  impl_->browsing = true;
  impl_->onResults = std::move(onResults);
  impl_->onBrowseFailed = std::move(onFailed);
  impl_->startBrowser();
}

void AvahiDiscovery::stopBrowsing() {
  if (!impl_->poll) return;
  Impl::Lock lock(impl_->poll);
  impl_->browsing = false;
  impl_->onResults = nullptr;
  impl_->onBrowseFailed = nullptr;
  impl_->dropBrowser();
}

}  // namespace vindle::nearby
