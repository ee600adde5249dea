/*
 * Wraps a libmosquitto client for the tests. The constructor connects to the local broker,
 * subscribes to every topic at QoS 1, starts the library's network thread and waits up to ten
 * seconds for the subscribe acknowledgement. The static callbacks run on that thread and find the
 * object through the userdata pointer. They update received_, counts_ and subscribed_ under mutex_
 * and then wake arrived_, on which the waiting methods block with a predicate and a time limit.
 */
#include "tests/mqtt/test_subscriber.h"

#include <mosquitto.h>

namespace kelvara::test {

TestSubscriber::TestSubscriber(int port, const std::string& user, const std::string& password,
                               const std::string& ca_file)
{
    mosquitto_lib_init();
    // A null client id with a clean session. this becomes the userdata handed to both callbacks.
    mosq_ = mosquitto_new(nullptr, true, this);
    // If creation fails, mosq_ stays null, subscribed_ stays false and the destructor skips the
    // client teardown.
    if (mosq_ == nullptr)
        return;
    mosquitto_message_callback_set(mosq_, &TestSubscriber::on_message);
    mosquitto_subscribe_callback_set(mosq_, &TestSubscriber::on_subscribe);
    if (!user.empty())
        mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    if (!ca_file.empty())
        mosquitto_tls_set(mosq_, ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    // If any step fails, the constructor returns without waiting, leaving subscribed() false.
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(mosq_, nullptr, "#", 1) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return subscribed_; });
}

TestSubscriber::~TestSubscriber()
{
    if (mosq_ != nullptr) {
        // Disconnect first so the loop thread ends on its own, since false asks loop_stop not to
        // force it.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    mosquitto_lib_cleanup();
}

bool TestSubscriber::wait_for(const std::function<bool(const Received&)>& matches, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked again on every wakeup, scanning all kept messages.
    return arrived_.wait_for(lock, limit, [&] {
        for (const Received& message : received_) {
            if (matches(message))
                return true;
        }
        return false;
    });
}

bool TestSubscriber::wait_for(const std::string& topic, const std::string& payload, std::chrono::milliseconds limit)
{
    return wait_for([&](const Received& m) { return m.topic == topic && m.payload == payload; }, limit);
}

bool TestSubscriber::wait_count(const std::string& topic, long count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return counts_[topic] >= count; });
}

std::vector<Received> TestSubscriber::received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void TestSubscriber::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

void TestSubscriber::publish(const std::string& topic, const std::string& payload, bool retain)
{
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

void TestSubscriber::on_message(mosquitto* /*mosq*/, void* self, const mosquitto_message* message)
{
    auto* subscriber = static_cast<TestSubscriber*>(self);
    Received received;
    received.topic = message->topic;
    // An empty payload, as a retained removal has, is kept as an empty string.
    if (message->payloadlen > 0)
        received.payload.assign(static_cast<const char*>(message->payload),
                                static_cast<std::size_t>(message->payloadlen));
    received.retained = message->retain;
    {
        std::lock_guard<std::mutex> lock(subscriber->mutex_);
        ++subscriber->counts_[received.topic];
        // In count-only mode the message is counted but not kept.
        if (!subscriber->count_only_)
            subscriber->received_.push_back(std::move(received));
    }
    // Waiters are notified after the lock is released, so they can take it at once.
    subscriber->arrived_.notify_all();
}

void TestSubscriber::on_subscribe(mosquitto* /*mosq*/, void* self, int /*mid*/, int /*count*/, const int* /*granted*/)
{
    auto* subscriber = static_cast<TestSubscriber*>(self);
    {
        std::lock_guard<std::mutex> lock(subscriber->mutex_);
        subscriber->subscribed_ = true;
    }
    subscriber->arrived_.notify_all();
}

}  // namespace kelvara::test
