// The body of a write: {"value": TEXT} and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "httpserver/ValuesApi.h"

namespace {

TEST(ValueBody, TakesTheValueMemberAloneAsStringOrNumber)
{
    struct Case {
        std::string body;
        bool ok;
        std::string value;
    };
    const Case cases[] = {
        {"{\"value\": \"45.5\"}", true, "45.5"},
        {" \r\n{ \"value\" :\t\"on\" }\n", true, "on"},
        {"{\"value\": 21}", true, "21"},
        {"{\"value\": -0.5}", true, "-0.5"},
        {"{\"value\": \"a\\\"b\\\\c\\u0041\"}", true, "a\"b\\cA"},
        {"{\"value\": \"\"}", true, ""},
        {"", false, ""},
        {"{}", false, ""},
        {"[\"45.5\"]", false, ""},
        {"{\"value\": \"45.5\"", false, ""},
        {"{\"value\": \"45.5\"}{}", false, ""},
        {"{\"value\": \"45.5\", \"other\": 1}", false, ""},
        {"{\"Value\": \"45.5\"}", false, ""},
        {"{\"value\": true}", false, ""},
        {"{\"value\": null}", false, ""},
        {"{\"value\": \"bad \\q escape\"}", false, ""},
        {"{\"value\": \"\\u00e9\"}", false, ""},
        {"{\"value\": \"\\u0000\"}", false, ""},
        {"{\"value\": \"\\u12\"}", false, ""},
        {std::string("{\"value\": \"a\nb\"}"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string value = "unchanged";
        EXPECT_EQ(ValueOfJsonBody(c.body, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace
