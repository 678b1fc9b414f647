#pragma once

// The cloud JSON server file: a list of server records (the first one is
// taken), one record, or one loose object written by hand or by another
// tool, read key by key with the usual alternative key names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/proxy_server.h"
#include "support/json.h"

namespace vindle::app {

struct CloudReadResult {
  std::optional<ProxyServer> server;
  std::string error;  // "Unsupported JSON format.", "JSON must include host and port.", or the reader's
};

// The editor's reading: record list, record, else loose object. `id` names
// a record built from a loose object.
CloudReadResult readCloudServer(std::string_view body, const Uuid& id);

// The loose object on its own (throws nothing; the error says what failed).
CloudReadResult serverFromCloudJSON(const Json& object, const Uuid& id);

// The add sheet's reading: only the two record forms, every record of a list.
std::optional<std::vector<ProxyServer>> readCloudRecords(std::string_view body);

}  // namespace vindle::app
