#include "geoip/geoip_reader.h"

#include <maxminddb.h>

#include <utility>

#include "support/url.h"

namespace vindle::geoip {

namespace {

GeoIPError parsingError(std::string reason) {
  GeoIPError e;
  e.kind = GeoIPErrorKind::dataParsingFailed;
  e.reason = std::move(reason);
  return e;
}

template <class T>
GeoIPResult<T> failure(GeoIPError error) {
  GeoIPResult<T> r;
  r.error = std::move(error);
  return r;
}

template <class T>
GeoIPResult<T> success(T value) {
  GeoIPResult<T> r;
  r.value = std::move(value);
  return r;
}

// Frees an entry list on every path.
struct EntryListFree {
  void operator()(MMDB_entry_data_list_s* list) const { MMDB_free_entry_data_list(list); }
};
using EntryListPtr = std::unique_ptr<MMDB_entry_data_list_s, EntryListFree>;

std::string decodeEntryText(const MMDB_entry_data_s& entry, TextCache& cache) {
  if (entry.data_size == 0 || entry.utf8_string == nullptr) return {};
  return cache.decode(entry.utf8_string, entry.data_size);
}

}  // namespace

std::string_view mmdbStatusText(int status) {
  switch (status) {
    case 0: return "Success";
    case 1: return "File open error";
    case 2: return "Corrupt search tree";
    case 3: return "Invalid metadata";
    case 4: return "I/O error";
    case 5: return "Out of memory";
    case 6: return "Unknown database format";
    case 7: return "Invalid data";
    case 8: return "Invalid lookup path";
    case 9: return "Lookup path does not match data";
    case 10: return "Invalid node number";
    case 11: return "IPv6 lookup in IPv4 database";
    default: return "Unknown error";
  }
}

std::string TextCache::decode(const char* bytes, size_t size) {
  std::string_view view(bytes, size);
  const bool cacheable = size <= kMaxCachedBytes;
  if (cacheable) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(std::string(view)); it != entries_.end()) return it->second;
  }
  if (!isValidUTF8(view)) return {};
  std::string text(view);
  if (cacheable) {
    std::lock_guard lock(mutex_);
    // A full cache starts over: the texts of a database are few and repeat.
    if (entries_.size() >= kCountLimit) entries_.clear();
    entries_.emplace(text, text);
  }
  return text;
}

size_t TextCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool TextCache::contains(std::string_view bytes) const {
  std::lock_guard lock(mutex_);
  return entries_.count(std::string(bytes)) != 0;
}

GeoIPResult<nlohmann::json> convertEntryList(MMDB_entry_data_list_s** cursor, TextCache& cache) {
  MMDB_entry_data_list_s* entry = *cursor;
  if (entry == nullptr) return success(nlohmann::json());
  const MMDB_entry_data_s& data = entry->entry_data;
  *cursor = entry->next;
  switch (data.type) {
    case MMDB_DATA_TYPE_MAP: {
      nlohmann::json object = nlohmann::json::object();
      for (std::uint32_t i = 0; i < data.data_size && *cursor != nullptr; ++i) {
        const MMDB_entry_data_s& key = (*cursor)->entry_data;
        if (key.type != MMDB_DATA_TYPE_UTF8_STRING) return failure<nlohmann::json>(parsingError("Invalid key type in MAP"));
        std::string name = decodeEntryText(key, cache);
        *cursor = (*cursor)->next;
        if (*cursor == nullptr) break;
        auto value = convertEntryList(cursor, cache);
        if (!value.ok()) return value;
        object[name] = std::move(*value.value);
      }
      return success(std::move(object));
    }
    case MMDB_DATA_TYPE_ARRAY: {
      nlohmann::json array = nlohmann::json::array();
      for (std::uint32_t i = 0; i < data.data_size && *cursor != nullptr; ++i) {
        auto value = convertEntryList(cursor, cache);
        if (!value.ok()) return value;
        array.push_back(std::move(*value.value));
      }
      return success(std::move(array));
    }
    case MMDB_DATA_TYPE_UTF8_STRING: return success(nlohmann::json(decodeEntryText(data, cache)));
    case MMDB_DATA_TYPE_DOUBLE: return success(nlohmann::json(data.double_value));
    case MMDB_DATA_TYPE_UINT16: return success(nlohmann::json(data.uint16));
    case MMDB_DATA_TYPE_UINT32: return success(nlohmann::json(data.uint32));
    case MMDB_DATA_TYPE_INT32: return success(nlohmann::json(data.int32));
    case MMDB_DATA_TYPE_UINT64: return success(nlohmann::json(data.uint64));
    case MMDB_DATA_TYPE_BOOLEAN: return success(nlohmann::json(data.boolean));
    default:
      return failure<nlohmann::json>(parsingError("Unknown data type: " + std::to_string(data.type)));
  }
}

GeoIPReader::~GeoIPReader() {
  if (mmdb_) MMDB_close(mmdb_.get());
}

GeoIPResult<std::shared_ptr<GeoIPReader>> GeoIPReader::open(const std::string& path) {
  auto handle = std::make_unique<MMDB_s>();
  int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, handle.get());
  if (status != MMDB_SUCCESS) {
    GeoIPError e;
    e.kind = GeoIPErrorKind::openFailed;
    e.status = status;
    return failure<std::shared_ptr<GeoIPReader>>(e);
  }
  std::shared_ptr<GeoIPReader> reader(new GeoIPReader());
  reader->mmdb_ = std::move(handle);
  return success(std::move(reader));
}

GeoIPResult<nlohmann::json> GeoIPReader::convertTop(MMDB_entry_data_list_s* list, std::string_view what) const {
  EntryListPtr owned(list);
  if (list == nullptr) return failure<nlohmann::json>(parsingError(std::string(what)));
  if (list->entry_data.type != MMDB_DATA_TYPE_MAP) return failure<nlohmann::json>(parsingError("Top level data is not a MAP"));
  MMDB_entry_data_list_s* cursor = list;
  return convertEntryList(&cursor, cache_);
}

GeoIPResult<nlohmann::json> GeoIPReader::lookup(const std::string& address) const {
  int gaiError = 0;
  int mmdbError = MMDB_SUCCESS;
  MMDB_lookup_result_s found = MMDB_lookup_string(mmdb_.get(), address.c_str(), &gaiError, &mmdbError);
  if (mmdbError != MMDB_SUCCESS || gaiError != 0) {
    GeoIPError e;
    e.kind = GeoIPErrorKind::lookupFailed;
    e.status = mmdbError;
    if (mmdbError == MMDB_SUCCESS) e.resolutionError = gaiError;
    return failure<nlohmann::json>(e);
  }
  if (!found.found_entry) return success(nlohmann::json::object());
  MMDB_entry_data_list_s* list = nullptr;
  int status = MMDB_get_entry_data_list(&found.entry, &list);
  if (status != MMDB_SUCCESS) {
    MMDB_free_entry_data_list(list);
    return failure<nlohmann::json>(parsingError("Failed to get entry data list, status: " + std::to_string(status)));
  }
  return convertTop(list, "Failed to get entry data list, status: 0");
}

std::optional<std::string> GeoIPReader::countryISOCode(const std::string& address) const {
  int gaiError = 0;
  int mmdbError = MMDB_SUCCESS;
  MMDB_lookup_result_s found = MMDB_lookup_string(mmdb_.get(), address.c_str(), &gaiError, &mmdbError);
  if (mmdbError != MMDB_SUCCESS || gaiError != 0 || !found.found_entry) return std::nullopt;
  MMDB_entry_data_s data{};
  if (MMDB_get_value(&found.entry, &data, "country", "iso_code", nullptr) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING) {
    return std::nullopt;
  }
  std::string_view bytes(data.utf8_string, data.data_size);
  if (bytes.empty() || !isValidUTF8(bytes)) return std::nullopt;
  return std::string(bytes);
}

GeoIPResult<nlohmann::json> GeoIPReader::metadata() const {
  MMDB_entry_data_list_s* list = nullptr;
  if (MMDB_get_metadata_as_entry_data_list(mmdb_.get(), &list) != MMDB_SUCCESS) {
    MMDB_free_entry_data_list(list);
    return failure<nlohmann::json>(parsingError("Failed to get metadata"));
  }
  return convertTop(list, "Failed to get metadata");
}

GeoIPResult<std::string> GeoIPReader::lookupJSONText(const std::string& address) const {
  auto record = lookup(address);
  if (!record.ok()) return failure<std::string>(*record.error);
  if (record.value->empty()) return success(std::string("{}"));
  auto text = jsonText(*record.value, true);
  if (!text) return failure<std::string>(parsingError("Failed to convert data to JSON"));
  return success(std::move(*text));
}

std::optional<std::string> jsonText(const nlohmann::json& value, bool pretty) {
  try {
    return value.dump(pretty ? 2 : -1);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string describe(const nlohmann::json& value, const std::string& indent) {
  const std::string inner = indent + "  ";
  if (value.is_object()) {
    if (value.empty()) return "{}";
    std::string out = "{\n";
    bool first = true;
    for (const auto& [key, item] : value.items()) {  // std::map order: ascending keys
      if (!first) out += ",\n";
      first = false;
      out += inner + "\"" + key + "\": " + describe(item, inner);
    }
    return out + "\n" + indent + "}";
  }
  if (value.is_array()) {
    if (value.empty()) return "[]";
    std::string out = "[\n";
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ",\n";
      first = false;
      out += inner + describe(item, inner);
    }
    return out + "\n" + indent + "]";
  }
  if (value.is_string()) return "\"" + value.get<std::string>() + "\"";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_null()) return "null";
  return value.dump();
}

}  // namespace vindle::geoip
