// ShadowTLS and TLS-fragment options, which any link may carry.

#include <gtest/gtest.h>

#include "links/tests/link_expectation.h"

namespace vindle {
namespace {

using testing::LinkCase;

#define TROJAN R"("type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls")"
// The keys fragmentation adds: lengths and intervals, each a low and a high bound.
#define FRAGMENT(lengthMin, lengthMax, intervalMin, intervalMax)                                    \
  R"(,"fragmentEnabled":true,"fragmentLengthMin":)" #lengthMin R"(,"fragmentLengthMax":)" #lengthMax \
  R"(,"fragmentIntervalMin":)" #intervalMin R"(,"fragmentIntervalMax":)" #intervalMax

const LinkCase kCases[] = {
    {"no_query_no_options", "trojan://pw@example.com", "{" TROJAN "}", nullptr},
    {"shadow_tls_password_only_uses_sni", "trojan://pw@example.com?sni=s.example&shadow-tls-password=st",
     "{" TROJAN R"(,"sni":"s.example","shadowtlsPassword":"st","shadowtlsVersion":3,"shadowtlsSNI":"s.example"})", nullptr},
    {"shadow_tls_password_only_uses_host", "trojan://pw@example.com?shadow-tls-password=st",
     "{" TROJAN R"(,"shadowtlsPassword":"st","shadowtlsVersion":3,"shadowtlsSNI":"example.com"})", nullptr},
    {"shadow_tls_all_parameters", "trojan://pw@example.com?shadow-tls-password=s%2525t&shadow-tls-version=2&shadow-tls-host=h&shadow-tls-sni=n",
     "{" TROJAN R"(,"shadowtlsPassword":"s%t","shadowtlsVersion":2,"shadowtlsSNI":"n"})", nullptr},
    {"shadow_tls_host_fallback", "trojan://pw@example.com?shadow-tls-password=st&shadow-tls-host=h&shadow-tls-version=three",
     "{" TROJAN R"(,"shadowtlsPassword":"st","shadowtlsVersion":3,"shadowtlsSNI":"h"})", nullptr},
    {"empty_password_disables_both_forms", "trojan://pw@example.com?shadow-tls-password=&plugin=shadow-tls%3Bpassword%3Dx", "{" TROJAN "}",
     nullptr},
    {"plugin_form", "trojan://pw@example.com?plugin=shadow-tls%3Bpassword%3Dpp%3Bversion%3D2%3Bhost%3Dcloud.example",
     "{" TROJAN R"(,"shadowtlsPassword":"pp","shadowtlsVersion":2,"shadowtlsSNI":"cloud.example"})", nullptr},
    {"plugin_form_later_piece_wins", "trojan://pw@example.com?plugin=Shadow-TLS%3BPassword%3Da%3Bsni%3Ds1%3Bpassword%3Db%3Bhost%3Ds2%3Bversion%3Dx",
     "{" TROJAN R"(,"shadowtlsPassword":"b","shadowtlsVersion":3,"shadowtlsSNI":"s2"})", nullptr},
    {"plugin_form_without_password", "trojan://pw@example.com?plugin=shadow-tls%3Bversion%3D2", "{" TROJAN "}", nullptr},

    {"fragment_true", "trojan://pw@example.com?fragment=TRUE", "{" TROJAN FRAGMENT(40, 60, 30, 50) "}", nullptr},
    {"fragment_one", "trojan://pw@example.com?tls-fragment=1", "{" TROJAN FRAGMENT(40, 60, 30, 50) "}", nullptr},
    {"fragment_false", "trojan://pw@example.com?fragment=false", "{" TROJAN "}", nullptr},
    {"fragment_zero", "trojan://pw@example.com?fragment=0", "{" TROJAN "}", nullptr},
    {"fragment_two_numbers", "trojan://pw@example.com?fragment=10-20", "{" TROJAN FRAGMENT(10, 20, 30, 50) "}", nullptr},
    {"fragment_three_numbers", "trojan://pw@example.com?fragment=10-20-99", "{" TROJAN FRAGMENT(10, 20, 30, 50) "}", nullptr},
    {"fragment_four_numbers_length_ordered", "trojan://pw@example.com?fragment=100-20-5-9", "{" TROJAN FRAGMENT(100, 100, 5, 9) "}", nullptr},
    {"fragment_five_leading_one", "trojan://pw@example.com?fragment=1-10-20-5-9", "{" TROJAN FRAGMENT(10, 20, 5, 9) "}", nullptr},
    {"fragment_five_leading_zero", "trojan://pw@example.com?fragment=0-10-20-5-9", "{" TROJAN "}", nullptr},
    {"fragment_five_other", "trojan://pw@example.com?fragment=7-10-20-5-9", "{" TROJAN FRAGMENT(7, 10, 20, 5) "}", nullptr},
    {"fragment_words", "trojan://pw@example.com?fragment=abc", "{" TROJAN "}", nullptr},
    {"fragment_one_number", "trojan://pw@example.com?fragment=15", "{" TROJAN "}", nullptr},
    {"fragment_empty_wins_over_tls_fragment", "trojan://pw@example.com?fragment=&tls-fragment=1", "{" TROJAN "}", nullptr},
    {"fragment_after_name_ignored", "trojan://pw@example.com?a=1#x&fragment=1",
     R"({"type":"Trojan","name":"x&fragment=1","remark":"x&fragment=1","host":"example.com","port":443,"password":"pw","tls":"tls"})",
     nullptr},
};

VINDLE_LINK_TABLE(LinkOptions, Apply, kCases);

TEST(LinkOptions, ParametersAfterAnEmptyQueryComeFromTheName) {
  ProxyServer server = URIParser::parse("trojan://pw@example.com?#fragment=1");
  EXPECT_EQ(server.fragmentEnabled, true);
  EXPECT_EQ(server.fragmentLengthMin, 40);
}

}  // namespace
}  // namespace vindle
