#include "dns/doh_client.h"

#include "support/base64.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::dns {

namespace {

std::string dnsParameter(const Bytes& query) {
  std::string_view raw(reinterpret_cast<const char*>(query.data()), query.size());
  return base64Encode(raw, Base64Alphabet::url, false);
}

bool contentTypeIs(const PinnedResponse& response, std::string_view type) {
  for (const auto& [name, value] : response.headers) {
    if (ascii::toLower(name) == "content-type") return ascii::toLower(value).find(type) != std::string::npos;
  }
  return false;
}

}  // namespace

std::optional<std::string> DoHClient::serverNameFromFragment(std::string_view fragment) {
  std::optional<std::string> serverName, sni;
  for (std::string_view piece : ascii::split(fragment, '&')) {
    auto eq = piece.find('=');
    if (piece.empty() || eq == std::string_view::npos || eq == 0 || eq + 1 == piece.size()) continue;
    std::string key = ascii::toLower(ascii::trim(piece.substr(0, eq), ascii::kBlanks));
    std::string_view rawValue = piece.substr(eq + 1);
    std::string value = ascii::toLower(ascii::trim(percentDecode(rawValue).value_or(std::string(rawValue)), ascii::kBlanks));
    if (value.empty()) continue;
    if (key == "server-name") serverName = value;
    if (key == "sni") sni = value;
  }
  return serverName ? serverName : sni;
}

std::unique_ptr<DoHClient> DoHClient::make(asio::io_context& io, std::string_view endpoint, UpstreamOptions options,
                                           std::string* why) {
  auto fail = [&](const char* text) -> std::unique_ptr<DoHClient> {
    if (why) *why = text;
    return nullptr;
  };
  auto url = parseURL(endpoint);
  if (!url || ascii::toLower(url->scheme) != "https" || !url->hasAuthority || url->host().empty()) {
    return fail("not an https URL with a host");
  }
  std::int64_t port = url->port.value_or(443);
  if (port <= 0 || port > 65535) return fail("the port is outside 1 to 65535");
  std::unique_ptr<DoHClient> client(new DoHClient());
  std::optional<std::string> named;
  if (auto fragment = url->percentEncodedFragment) named = serverNameFromFragment(*fragment);
  url->percentEncodedFragment.reset();
  client->endpoint_ = url->string();
  client->path_ = url->percentEncodedPath.empty() ? "/" : url->percentEncodedPath;
  client->query_ = url->percentEncodedQuery;
  std::string host = url->host();
  client->serverName_ = named ? *named : ascii::toLower(host);
  client->transport_ = PinnedHTTPSTransport::make(io, host, static_cast<std::uint16_t>(port), client->serverName_,
                                                  std::move(options), std::chrono::seconds(10), why);
  if (!client->transport_) return nullptr;
  return client;
}

std::string DoHClient::target(const std::string& query) const { return query.empty() ? path_ : path_ + "?" + query; }

void DoHClient::query(const Bytes& message, std::function<void(std::optional<Bytes>)> completion) {
  PinnedRequest request;
  request.method = "POST";
  request.target = target(query_.value_or(""));
  request.headers = {{"Content-Type", "application/dns-message"}, {"Accept", "application/dns-message"}};
  request.body = message;
  transport_->send(std::move(request), [completion](Result<PinnedResponse> r) {
    if (!r.ok() || r.value->status < 200 || r.value->status > 299 || r.value->body.empty()) {
      completion(std::nullopt);
      return;
    }
    completion(std::move(r.value->body));
  });
}

void DoHClient::resolve(const std::string& host, std::uint16_t type,
                        std::function<void(Result<Addresses>)> completion) {
  auto message = wire::makeQuery(host, type);
  if (!message) {
    completion(Result<Addresses>::failure(invalidNameError()));
    return;
  }
  PinnedRequest request;
  request.target = target("dns=" + dnsParameter(*message));
  request.headers = {{"Accept", "application/dns-message"}};
  std::string typeText = type == kTypeAAAA ? "AAAA" : "A";
  transport_->send(std::move(request), [this, host, type, typeText, completion](Result<PinnedResponse> r) {
    bool answered = false;  // the server gave a DNS response, with or without addresses
    if (r.ok() && contentTypeIs(*r.value, "application/dns-message")) {
      auto addresses = wire::addressRecords(r.value->body, type);
      if (!addresses.empty()) {
        completion(Result<Addresses>::success(std::move(addresses)));
        return;
      }
      auto header = dnsmsg::readHeader(r.value->body);
      answered = header && header->response();
    }
    if (!answered) return resolveJSON(host, typeText, type, completion);
    // A server without the JSON form must not turn its own answer (NXDOMAIN,
    // no data) into an error: that answer stands when the fallback fails.
    resolveJSON(host, typeText, type, [completion](Result<Addresses> json) {
      completion(json.ok() ? std::move(json) : Result<Addresses>::success({}));
    });
  });
}

void DoHClient::resolveJSON(const std::string& name, const std::string& typeText, std::uint16_t type,
                            std::function<void(Result<Addresses>)> completion) {
  PinnedRequest request;
  request.target = target("name=" + percentEncode(name, ".") + "&type=" + percentEncode(typeText));
  request.headers = {{"Accept", "application/dns-json"}};
  transport_->send(std::move(request), [type, completion](Result<PinnedResponse> r) {
    if (!r.ok()) return completion(Result<Addresses>::failure(*r.error));
    std::string text(r.value->body.begin(), r.value->body.end());
    std::string error;
    auto json = parseJSON(text, &error);
    if (!json) return completion(Result<Addresses>::failure({"DoHClient", 3, "The answer is not JSON: " + error}));
    Addresses out;
    if (json->is_object() && json->contains("Answer") && (*json)["Answer"].is_array()) {
      for (const auto& entry : (*json)["Answer"]) {
        if (!entry.is_object()) continue;
        auto t = entry.find("type");
        auto d = entry.find("data");
        if (t == entry.end() || d == entry.end() || !t->is_number_integer() || !d->is_string()) continue;
        if (t->get<long long>() == type) out.push_back(d->get<std::string>());
      }
    }
    completion(Result<Addresses>::success(std::move(out)));
  });
}

void DoHClient::lookupECHConfig(const std::string& host,
                                std::function<void(Result<std::optional<Bytes>>)> completion) {
  auto message = wire::makeQuery(host, kTypeHTTPS);
  if (!message) {
    completion(Result<std::optional<Bytes>>::failure(invalidNameError()));
    return;
  }
  PinnedRequest request;
  request.target = target("dns=" + dnsParameter(*message));
  request.headers = {{"Accept", "application/dns-message"}};
  transport_->send(std::move(request), [completion](Result<PinnedResponse> r) {
    if (!r.ok()) return completion(Result<std::optional<Bytes>>::failure(*r.error));
    completion(Result<std::optional<Bytes>>::success(wire::echConfigList(r.value->body)));
  });
}

void DoHClient::probe(std::function<void(bool)> completion) {
  transport_->probe(std::chrono::seconds(5), std::move(completion));
}

}  // namespace vindle::dns
