#include "model/json_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vindle {
namespace {

struct TableRecord {
  std::string name;
  std::int64_t port = 0;
  std::optional<std::string> note;
};

const auto kTableRecordFields = std::tuple{json_fields::required("name", &TableRecord::name),
                                           json_fields::defaulted("port", &TableRecord::port, std::int64_t(80)),
                                           json_fields::optional("note", &TableRecord::note)};

TEST(JSONFields, WritesInTableOrderAndLeavesAbsentOptionalsOut) {
  EXPECT_EQ(json_fields::write(TableRecord{"a", 1, "n"}, DateStrategy::iso8601, kTableRecordFields).dump(),
            R"({"name":"a","port":1,"note":"n"})");
  TableRecord bare{"a", 80, std::nullopt};
  EXPECT_EQ(json_fields::write(bare, DateStrategy::iso8601, kTableRecordFields).dump(), R"({"name":"a","port":80})");
}

TEST(JSONFields, ReadTable) {
  using ErrorKind = DecodingError::Kind;
  struct Case {
    const char* name;
    const char* json;
    std::optional<ErrorKind> error;  // else the record below
    std::string path;        // of the error
    TableRecord want;
  } cases[] = {
      {"all keys", R"({"name":"a","port":2,"note":"n"})", std::nullopt, "", {"a", 2, "n"}},
      {"missing default and optional", R"({"name":"a"})", std::nullopt, "", {"a", 80, std::nullopt}},
      {"nulls read as missing", R"({"name":"a","port":null,"note":null})", std::nullopt, "", {"a", 80, std::nullopt}},
      {"unknown keys are ignored", R"({"name":"a","other":[1]})", std::nullopt, "", {"a", 80, std::nullopt}},
      {"required missing", R"({"port":2})", ErrorKind::keyNotFound, "top.name", {}},
      {"required null", R"({"name":null})", ErrorKind::valueNotFound, "top.name", {}},
      {"wrong type", R"({"name":"a","port":"2"})", ErrorKind::typeMismatch, "top.port", {}},
      {"first bad key in table order", R"({"note":3,"port":"x"})", ErrorKind::keyNotFound, "top.name", {}},
  };
  for (const auto& c : cases) {
    Json object = Json::parse(c.json);
    if (c.error) {
      try {
        json_fields::read<TableRecord>(object, "top", DateStrategy::iso8601, kTableRecordFields);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind, *c.error) << c.name;
        EXPECT_EQ(e.path, c.path) << c.name;
      }
      continue;
    }
    TableRecord got = json_fields::read<TableRecord>(object, "top", DateStrategy::iso8601, kTableRecordFields);
    EXPECT_EQ(got.name, c.want.name) << c.name;
    EXPECT_EQ(got.port, c.want.port) << c.name;
    EXPECT_EQ(got.note, c.want.note) << c.name;
  }
}

}  // namespace
}  // namespace vindle
