#include "common/environment.h"

#include <string>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(EnvironmentValue, FindsTheFirstEntryOfThatName)
{
    const char* const environment[] = {"PATH=/bin",        "THERM=x",  "THERM_PORT=", "THERM_SERVER=a:1",
                                       "THERM_SERVER=b:2", "NOEQUALS", nullptr};
    const struct {
        const char* name;
        const char* value;  // null: not there
    } cases[] = {
        {"THERM_SERVER", "a:1"},  // the first of two, as getenv takes it
        {"THERM_PORT", ""},       // set and empty is not unset
        {"THERM", "x"},           // a name is not the start of a longer one
        {"PATH", "/bin"},        {"THERM_SERVER=a", nullptr}, {"NOEQUALS", nullptr}, {"TH", nullptr},
        {"", nullptr},           {"MISSING", nullptr},
    };
    for (const auto& c : cases) {
        const char* got = environment_value(environment, c.name);
        if (c.value == nullptr)
            EXPECT_EQ(got, nullptr) << c.name;
        else
            EXPECT_STREQ(got, c.value) << c.name;
    }
}

TEST(EnvironmentValue, NoEnvironmentHasNothing)
{
    const char* const empty[] = {nullptr};
    EXPECT_EQ(environment_value(nullptr, "PATH"), nullptr);
    EXPECT_EQ(environment_value(empty, "PATH"), nullptr);
}

}  // namespace
}  // namespace kelvara
