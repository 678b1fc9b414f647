// Small readers over cJSON: keys match without regard to case, the first
// matching member wins, and a member of the wrong type counts as absent.
#pragma once

#include <cjson/cJSON.h>

namespace vc::json {

inline const cJSON* member(const cJSON* obj, const char* key) {
  if (obj == nullptr || !cJSON_IsObject(obj)) return nullptr;
  return cJSON_GetObjectItem(obj, key);
}
inline const char* string(const cJSON* obj, const char* key) {
  const cJSON* m = member(obj, key);
  return (m != nullptr && cJSON_IsString(m) && m->valuestring != nullptr) ? m->valuestring : nullptr;
}
inline const cJSON* object(const cJSON* obj, const char* key) {
  const cJSON* m = member(obj, key);
  return (m != nullptr && cJSON_IsObject(m)) ? m : nullptr;
}
inline const cJSON* array(const cJSON* obj, const char* key) {
  const cJSON* m = member(obj, key);
  return (m != nullptr && cJSON_IsArray(m)) ? m : nullptr;
}
inline bool number(const cJSON* obj, const char* key, double& out) {
  const cJSON* m = member(obj, key);
  if (m == nullptr || !cJSON_IsNumber(m)) return false;
  out = m->valuedouble;
  return true;
}
inline bool is_true(const cJSON* obj, const char* key) { return cJSON_IsTrue(member(obj, key)); }
inline bool is_false(const cJSON* obj, const char* key) { return cJSON_IsFalse(member(obj, key)); }
// First key of the list that is present as a string.
inline const char* first_string(const cJSON* obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (const char* s = string(obj, k)) return s;
  }
  return nullptr;
}
inline const cJSON* first_member(const cJSON* obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (const cJSON* m = member(obj, k)) return m;
  }
  return nullptr;
}
// Clamps a JSON number into an int without undefined behaviour.
inline long long clamp_ll(double v) {
  if (!(v == v)) return 0;
  if (v > 9.0e18) return 9000000000000000000LL;
  if (v < -9.0e18) return -9000000000000000000LL;
  return static_cast<long long>(v);
}

}  // namespace vc::json
