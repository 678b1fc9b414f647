#include "interception/legacy_script.h"

#include <gtest/gtest.h>

namespace vindle::interception {
namespace {

using nlohmann::json;

HttpRequest request() { return {"POST", "/p", "HTTP/1.1", {{"Host", "h"}, {"X", "1"}, {"X", "2"}}, {'a', 'b'}}; }
HttpResponse response() { return {"HTTP/1.1", 200, "OK", {{"Content-Type", "text/plain"}}, {}}; }

TEST(LegacyScript, ViewsCarryTheBodyOnlyWhenItIsText) {
  EXPECT_EQ(request_view(request()),
            json::parse(R"({"url":"/p","method":"POST","headers":{"Host":"h","X":"2"},"body":"ab"})"));
  HttpRequest binary = request();
  binary.body = {0xff, 0xfe};
  EXPECT_FALSE(request_view(binary).contains("body"));
  EXPECT_EQ(response_view(response()), json::parse(R"({"status":200,"headers":{"Content-Type":"text/plain"}})"));
}

TEST(LegacyScript, Verdicts) {
  using Kind = ScriptAction::Kind;
  struct Row {
    const char* name;
    std::vector<DoneValue> calls;
    Kind for_request;
    Kind for_response;
    std::string body;
  };
  std::vector<Row> rows = {
      {"NoCall", {}, Kind::passthrough, Kind::passthrough, ""},
      {"BodyText", {json{{"body", "x"}}}, Kind::modified_request, Kind::modified_response, "x"},
      {"NoArgument", {std::nullopt}, Kind::reject, Kind::passthrough, ""},
      {"Null", {json(nullptr)}, Kind::reject, Kind::passthrough, ""},
      {"EmptyObject", {json::object()}, Kind::passthrough, Kind::passthrough, ""},
      {"NumberBody", {json{{"body", 5}}}, Kind::passthrough, Kind::passthrough, ""},
      {"SecondCallDecides", {json{{"body", "a"}}, json{{"body", "b"}}}, Kind::modified_request,
       Kind::modified_response, "b"},
      {"OtherValueLeavesTheCell", {json{{"body", "a"}}, json(5)}, Kind::modified_request, Kind::modified_response, "a"},
      {"RejectAfterBody", {json{{"body", "a"}}, json(nullptr)}, Kind::reject, Kind::modified_response, "a"},
  };
  for (const auto& row : rows) {
    auto r = request_verdict(request(), row.calls);
    EXPECT_EQ(r.kind, row.for_request) << row.name;
    if (r.kind == Kind::modified_request) {
      EXPECT_EQ(std::string(r.request.body.begin(), r.request.body.end()), row.body) << row.name;
      EXPECT_EQ(r.request.headers, request().headers) << row.name;
    }
    auto s = response_verdict(response(), row.calls);
    EXPECT_EQ(s.kind, row.for_response) << row.name;
    if (s.kind == Kind::modified_response) {
      EXPECT_EQ(std::string(s.response.body.begin(), s.response.body.end()), row.body) << row.name;
      EXPECT_EQ(s.response.status_code, 200) << row.name;
    }
  }
}

}  // namespace
}  // namespace vindle::interception
