#pragma once
// The fleet rows of kvbench: many stations on loopback addresses, each a
// kvserver on its own simulated bus with kvpage behind lighttpd, scraped by
// one real Prometheus and publishing through kvmqtt to one real mosquitto.

#include <optional>
#include <string>
#include <vector>

namespace kelvara::bench {

struct FleetRow {
    std::string measure, value, goal;
    std::optional<bool> met;  // nothing: a row that informs, with no goal
    bool measured = true;     // false: value says why not
};

// Runs the fleet with the programs in bin, its files under temp; bounded in
// time, every process it started stopped before it returns.
void fleet_run(const std::string& bin, const std::string& temp);

// The rows of the last fleet_run, empty when it did not run.
std::vector<FleetRow> fleet_rows();

}  // namespace kelvara::bench
