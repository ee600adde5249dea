#pragma once
// A station configuration parsed from text, for tests whose subject is what
// a program does with the settings rather than the reading of the file.

#include <string>

#include <gtest/gtest.h>

#include "config/station_config.h"

namespace kelvara::test {

inline StationConfig config_of(const std::string& text)
{
    StationConfig config;
    std::string error;
    EXPECT_TRUE(parse_station_config(text, "k.toml", "host", config, error)) << error;
    return config;
}

}  // namespace kelvara::test
