// Helpers for the tests of the configuration's records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/run.hpp"

namespace records_testing {

namespace vc = varnexis_py::config;

struct Case {
    std::string value;     // the JSON of one member
    std::string expected;  // the reading error's message
};

// The failure text of a run configuration whose only member is `member`
// holding `json`. A failure found below a tagged member names that member and
// stands at the end of the text.
inline std::string run_failure(std::string_view member, std::string_view json) {
    std::string text = "{\"" + std::string(member) + "\":" + std::string(json) + "}";
    auto r = vc::read_with_path(text);
    if (r) return "ok";
    return r.error().text();
}

inline std::string expected_at_end(std::string_view member, std::string_view json, std::string_view message) {
    std::size_t column = member.size() + json.size() + 5;
    return "invalid setting `" + std::string(member) + "`: " + std::string(message) + " at line 1 column " +
           std::to_string(column);
}

// Reads every text as a buffered tagged record and expects each to equal `want`.
template <class T>
void expect_all_read_as(std::initializer_list<std::string_view> texts, const T& want) {
    for (auto text : texts) {
        auto v = vc::parse(text);
        ASSERT_TRUE(v) << text;
        auto r = vc::tagged<T>(*v);
        ASSERT_TRUE(r) << text << ": " << r.error().text();
        EXPECT_TRUE(*r == want) << text;
    }
}

}  // namespace records_testing
