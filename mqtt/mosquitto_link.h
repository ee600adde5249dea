#pragma once
// kvmqtt's connection to the broker through libmosquitto, driven from the
// program's one thread (no library thread): attempts are started here and
// their outcome arrives while service() runs the network.

#include <chrono>
#include <deque>
#include <string>
#include <utility>

#include "mqtt/broker_link.h"

struct mosquitto;
struct mosquitto_message;

namespace kelvara {

struct BrokerSettings {
    std::string host = "localhost";
    int port = 1883;
    std::string client_id;
    std::string username;  // empty: none
    std::string password;  // read from the password file, never a setting
    bool tls = false;
    std::string ca_file;
    std::string cert_file;  // with key_file, or both empty
    std::string key_file;
    int keepalive_s = 60;
};

class MosquittoLink : public BrokerLink {
public:
    enum class State { idle, connecting, connected };

    // The last will goes to the broker with every connection attempt.
    MosquittoLink(const BrokerSettings& settings, MqttMessage will);
    ~MosquittoLink() override;

    // Empty when the settings could be applied, else what is wrong (a TLS
    // file that cannot be read, say).
    const std::string& setup_error() const { return setup_error_; }

    State state() const { return state_; }
    // Starts an attempt from idle. False (and reason) when it failed at once.
    bool start_connect(std::string& reason);
    // Runs the network for at most timeout. Returns false when an attempt
    // failed or the connection was lost (the link is idle again; reason
    // says why).
    bool service(std::chrono::milliseconds timeout, std::string& reason);
    // Gives up an attempt or a connection without a clean stop.
    void drop();
    // Sends what is queued (waiting at most limit until every message is
    // written, and those of quality 1 confirmed), then disconnects cleanly:
    // the broker drops the last will.
    void disconnect(std::chrono::milliseconds limit);

    bool publish(const MqttMessage& message) override;
    bool subscribe(const std::string& topic) override;

    // Messages that arrived on subscribed topics since the last call
    // (topic, payload); at most MESSAGE_QUEUE_MAX kept, payloads cut short.
    std::deque<std::pair<std::string, std::string>> take_messages();

    static constexpr std::size_t MESSAGE_QUEUE_MAX = 16;
    static constexpr std::size_t MESSAGE_PAYLOAD_MAX = 64;

private:
    static void on_connect(mosquitto* mosq, void* self, int rc);
    static void on_disconnect(mosquitto* mosq, void* self, int rc);
    static void on_publish(mosquitto* mosq, void* self, int mid);
    static void on_message(mosquitto* mosq, void* self, const mosquitto_message* message);

    BrokerSettings settings_;
    mosquitto* mosq_ = nullptr;
    std::string setup_error_;
    State state_ = State::idle;
    bool attempted_before_ = false;
    std::string failure_;  // set by the callbacks: why the attempt or connection ended
    int unsent_ = 0;       // published, not yet written (quality 0) or confirmed (quality 1)
    std::deque<std::pair<std::string, std::string>> messages_;
};

}  // namespace kelvara
