#pragma once
// The [history] section of the station's settings: kvrecord's database,
// interval and retention.

#include <toml++/toml.h>

#include "config/station_checks.h"
#include "config/station_config.h"

namespace kelvara::station_checks {

inline constexpr int MAX_HISTORY_INTERVAL_S = 86400;
// Raw readings are kept at most a year; summaries at most ten.
inline constexpr int MAX_RAW_DAYS = 366;
inline constexpr int MAX_SUMMARY_DAYS = 3660;

void read_history(const Checker& check, const toml::table& root, HistorySettings& history);

}  // namespace kelvara::station_checks
