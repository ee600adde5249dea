#pragma once
// kvmqtt's connection to the broker through libmosquitto, driven from the
// program's one thread (no library thread): attempts are started here and
// their outcome arrives while service() runs the network.

#include <chrono>
#include <csignal>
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

class MosquittoLink : public BrokerConnection {
public:
    // The last will goes to the broker with every connection attempt (none
    // when its topic is empty). stop
    // ends a name lookup early (a signal handler sets it).
    MosquittoLink(const BrokerSettings& settings, MqttMessage will, const volatile std::sig_atomic_t& stop,
                  std::chrono::milliseconds lookup_limit);
    ~MosquittoLink() override;

    // Empty when the settings could be applied, else what is wrong (a TLS
    // file that cannot be read, say).
    const std::string& setup_error() const { return setup_error_; }

    State state() const override { return state_; }
    // The broker's name is looked up within lookup_limit, and the socket
    // connects to the address found without blocking; the broker's answer
    // comes while service() runs.
    bool start_connect(std::string& reason) override;
    bool service(std::chrono::milliseconds timeout, std::string& reason) override;
    void drop() override;
    void disconnect(std::chrono::milliseconds limit) override;

    bool publish(const MqttMessage& message) override;
    bool subscribe(const std::string& topic) override;
    bool unsubscribe(const std::string& topic) override;
    bool delivered() const override { return unsent_ == 0; }

    // At most MESSAGE_QUEUE_MAX kept, payloads cut short.
    ArrivedMessages take_messages() override;

    static constexpr std::size_t MESSAGE_QUEUE_MAX = 16;
    static constexpr std::size_t MESSAGE_PAYLOAD_MAX = 64;

private:
    static void on_connect(mosquitto* mosq, void* self, int rc);
    static void on_disconnect(mosquitto* mosq, void* self, int rc);
    static void on_publish(mosquitto* mosq, void* self, int mid);
    static void on_message(mosquitto* mosq, void* self, const mosquitto_message* message);
    void set_up_tls();

    BrokerSettings settings_;
    const volatile std::sig_atomic_t& stop_;
    std::chrono::milliseconds lookup_limit_;
    mosquitto* mosq_ = nullptr;
    std::string setup_error_;
    State state_ = State::idle;
    std::string failure_;  // set by the callbacks: why the attempt or connection ended
    int unsent_ = 0;       // published, not yet written (quality 0) or confirmed (quality 1)
    ArrivedMessages messages_;
};

}  // namespace kelvara
