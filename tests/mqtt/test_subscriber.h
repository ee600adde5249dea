#pragma once
// An MQTT client of the tests: subscribes to everything on a broker and
// keeps what arrives, with bounded waits for a message that matches.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace kelvara::test {

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class TestSubscriber {
public:
    // Connects to 127.0.0.1:port (with user and password, or a CA file, when
    // given) and subscribes to '#'.
    TestSubscriber(int port, const std::string& user = "", const std::string& password = "",
                   const std::string& ca_file = "");
    ~TestSubscriber();
    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    bool subscribed() const { return subscribed_; }

    // Waits until a message that matches has arrived (since the last
    // clear()); false when limit passes first.
    bool wait_for(const std::function<bool(const Received&)>& matches, std::chrono::milliseconds limit);
    bool wait_for(const std::string& topic, const std::string& payload, std::chrono::milliseconds limit);
    // Waits until count messages have arrived on topic in all (clear() does
    // not reset the counts); false when limit passes first.
    bool wait_count(const std::string& topic, long count, std::chrono::milliseconds limit);
    // Stops keeping the messages themselves: only the counts grow.
    void count_only()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count_only_ = true;
    }
    // What arrived so far.
    std::vector<Received> received();
    void clear();
    void publish(const std::string& topic, const std::string& payload, bool retain);

private:
    static void on_message(mosquitto* mosq, void* self, const mosquitto_message* message);
    static void on_subscribe(mosquitto* mosq, void* self, int mid, int count, const int* granted);

    mosquitto* mosq_ = nullptr;
    bool subscribed_ = false;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Received> received_;
    std::map<std::string, long> counts_;
    bool count_only_ = false;
};

}  // namespace kelvara::test
