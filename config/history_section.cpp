/*
 * Reads the [history] table into HistorySettings: it marks the section present, notes unknown
 * keys, and takes each of database, interval, raw_days and summary_days only when it passes its
 * check, so a refused value leaves the default in place. Problems are noted through the Checker
 * and not thrown, so every key is judged.
 */
#include "config/history_section.h"

namespace kelvara::station_checks {

void read_history(const Checker& check, const toml::table& root, HistorySettings& history)
{
    const toml::table* table = check.table(root, "history", "[history]");
    if (table == nullptr)
        return;
    history.present = true;
    check.only_keys(*table, " in [history]", {"database", "interval", "raw_days", "summary_days"});
    // line receives the line of database, so the note about a bad path and the stored
    // ConfiguredPath both point at it.
    int line = 0;
    if (auto path = check.string(*table, "database", "database", MAX_PATH_BYTES, &line)) {
        // A relative name would be relative to wherever the service starts.
        if (path->empty() || path->front() != '/' || has_space_or_control(*path))
            check.note(line, "database must be an absolute path without spaces or control characters, as "
                             "database = \"/var/lib/kelvara/history.sqlite\"");
        else
            history.database = ConfiguredPath{*path, line};
    }
    // Each limit starts at 1, so zero or a negative value is noted and the default kept.
    if (auto interval = check.integer(*table, "interval", "interval", 1, MAX_HISTORY_INTERVAL_S))
        history.interval_s = static_cast<int>(*interval);
    if (auto days = check.integer(*table, "raw_days", "raw_days", 1, MAX_RAW_DAYS))
        history.raw_days = static_cast<int>(*days);
    // The comparison below uses whatever values stand after these reads, a default for any key not
    // given or refused; its note points at summary_days when that key is written, else at
    // raw_days.
    if (auto days = check.integer(*table, "summary_days", "summary_days", 1, MAX_SUMMARY_DAYS))
        history.summary_days = static_cast<int>(*days);
    // Summaries kept shorter than the raw readings would be dropped as soon
    // as they are made.
    if (history.summary_days < history.raw_days)
        check.note(check.line(*table, table->contains("summary_days") ? "summary_days" : "raw_days"),
                   "summary_days (" + std::to_string(history.summary_days) + ") must be at least raw_days (" +
                       std::to_string(history.raw_days) + ")");
}

}  // namespace kelvara::station_checks
