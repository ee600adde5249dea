#include "mqtt/mosquitto_link.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/name_lookup.h"

namespace kelvara {

namespace {

std::string openssl_error()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
    return reason != nullptr ? reason : "not usable";
}

// The server name a handshake sends (SNI): the configured host, not the
// address the socket connected to. Set as the handshake starts, after
// libmosquitto set its own.
void send_configured_name(const SSL* ssl, int where, int /*ret*/)
{
    if ((where & SSL_CB_HANDSHAKE_START) == 0)
        return;
    auto* connection = const_cast<SSL*>(ssl);
    const auto* host = static_cast<const std::string*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(connection)));
    if (host != nullptr && SSL_is_init_finished(connection) == 0)
        SSL_set_tlsext_host_name(connection, host->c_str());
}

// The CA, the client's certificate and key, and the check of the broker's
// certificate, in context. Empty, or what is wrong.
std::string prepare_tls(SSL_CTX* context, const BrokerSettings& settings)
{
    if (SSL_CTX_load_verify_locations(context, settings.ca_file.c_str(), nullptr) != 1)
        return "TLS files not usable: ca_file " + settings.ca_file + ": " + openssl_error();
    if (!settings.cert_file.empty() &&
        (SSL_CTX_use_certificate_chain_file(context, settings.cert_file.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(context, settings.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
         SSL_CTX_check_private_key(context) != 1))
        return "TLS files not usable: cert_file " + settings.cert_file + " and key_file " + settings.key_file + ": " +
               openssl_error();
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* expected = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(expected, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_ip_asc(expected, settings.host.c_str()) == 1)
        return {};
    if (X509_VERIFY_PARAM_set1_host(expected, settings.host.c_str(), 0) != 1)
        return "TLS not usable for host " + settings.host;
    // settings outlives the context's use: the link owns both.
    SSL_CTX_set_app_data(context, const_cast<std::string*>(&settings.host));
    SSL_CTX_set_info_callback(context, send_configured_name);
    return {};
}

std::string error_text(int rc)
{
    // MOSQ_ERR_ERRNO leaves the system's reason in errno.
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

}  // namespace

MosquittoLink::MosquittoLink(const BrokerSettings& settings, MqttMessage will, const volatile std::sig_atomic_t& stop,
                             std::chrono::milliseconds lookup_limit)
    : settings_(settings), stop_(stop), lookup_limit_(lookup_limit)
{
    mosq_ = mosquitto_new(settings_.client_id.empty() ? nullptr : settings_.client_id.c_str(), true, this);
    if (mosq_ == nullptr) {
        setup_error_ = "cannot make an MQTT client: " + std::string(std::strerror(errno));
        return;
    }
    mosquitto_connect_callback_set(mosq_, &MosquittoLink::on_connect);
    mosquitto_disconnect_callback_set(mosq_, &MosquittoLink::on_disconnect);
    mosquitto_publish_callback_set(mosq_, &MosquittoLink::on_publish);
    mosquitto_message_callback_set(mosq_, &MosquittoLink::on_message);

    int rc = MOSQ_ERR_SUCCESS;
    if (!will.topic.empty())
        rc = mosquitto_will_set(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()), will.payload.data(),
                                will.qos, will.retain);
    if (rc == MOSQ_ERR_SUCCESS && !settings_.username.empty())
        rc = mosquitto_username_pw_set(mosq_, settings_.username.c_str(),
                                       settings_.password.empty() ? nullptr : settings_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
        setup_error_ = error_text(rc);
        return;
    }
    if (settings_.tls)
        set_up_tls();
}

// The socket connects to the address kvmqtt looked up, not to the name, so
// libmosquitto's own check of the certificate would compare it with that
// address. kvmqtt hands it a TLS client context of its own instead: the CA
// and files loaded here, and OpenSSL checking the certificate against the
// host as configured (its DNS names for a name, its IP names for an address).
void MosquittoLink::set_up_tls()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        setup_error_ = "cannot make a TLS context";
        return;
    }
    setup_error_ = prepare_tls(context, settings_);
    // Without libmosquitto's defaults it uses the context as it is.
    int rc = MOSQ_ERR_SUCCESS;
    if (setup_error_.empty())
        rc = mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (setup_error_.empty() && rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, context);
    // Its host comparison (with the address) off: OpenSSL's is on.
    if (setup_error_.empty() && rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_insecure_set(mosq_, true);
    if (setup_error_.empty() && rc != MOSQ_ERR_SUCCESS)
        setup_error_ = "TLS not usable: " + error_text(rc);
    // libmosquitto holds its own reference.
    SSL_CTX_free(context);
}

MosquittoLink::~MosquittoLink()
{
    if (mosq_ != nullptr)
        mosquitto_destroy(mosq_);
}

bool MosquittoLink::start_connect(std::string& reason)
{
    if (state_ != State::idle)
        return true;
    failure_.clear();
    unsent_ = 0;
    // Looked up again each attempt: a broker that moved is found.
    const LookupResult found = look_up_host(settings_.host, false, lookup_limit_, stop_);
    if (found.outcome != LookupResult::Outcome::found) {
        reason = found.reason;
        return false;
    }
    const int rc = mosquitto_connect_async(mosq_, found.address.c_str(), settings_.port, settings_.keepalive_s);
    if (rc != MOSQ_ERR_SUCCESS) {
        reason = error_text(rc);
        return false;
    }
    state_ = State::connecting;
    return true;
}

bool MosquittoLink::service(std::chrono::milliseconds timeout, std::string& reason)
{
    if (state_ == State::idle)
        return true;
    const int rc = mosquitto_loop(mosq_, static_cast<int>(timeout.count()), 1);
    if (rc == MOSQ_ERR_SUCCESS && failure_.empty())
        return true;
    // A signal cut the wait short: nothing happened to the connection.
    if (rc == MOSQ_ERR_ERRNO && errno == EINTR && failure_.empty())
        return true;
    reason = failure_.empty() ? error_text(rc) : failure_;
    drop();
    return false;
}

void MosquittoLink::drop()
{
    if (state_ != State::idle)
        mosquitto_disconnect(mosq_);
    // The socket goes at once; reconnect_async opens a new one.
    mosquitto_loop(mosq_, 0, 1);
    state_ = State::idle;
}

void MosquittoLink::disconnect(std::chrono::milliseconds limit)
{
    if (state_ != State::connected) {
        drop();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (unsent_ > 0 && state_ == State::connected && std::chrono::steady_clock::now() < deadline) {
        if (mosquitto_loop(mosq_, 100, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
    mosquitto_disconnect(mosq_);
    mosquitto_loop(mosq_, 100, 1);
    state_ = State::idle;
}

bool MosquittoLink::publish(const MqttMessage& message)
{
    if (state_ != State::connected)
        return false;
    // Counted before: a message written at once is reported done within
    // mosquitto_publish, and a count raised after would never come down
    // (a clean stop would then wait its whole limit).
    ++unsent_;
    const int rc = mosquitto_publish(mosq_, nullptr, message.topic.c_str(), static_cast<int>(message.payload.size()),
                                     message.payload.data(), message.qos, message.retain);
    if (rc != MOSQ_ERR_SUCCESS)
        --unsent_;
    return rc == MOSQ_ERR_SUCCESS;
}

bool MosquittoLink::subscribe(const std::string& topic)
{
    return state_ == State::connected && mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

bool MosquittoLink::unsubscribe(const std::string& topic)
{
    return state_ == State::connected && mosquitto_unsubscribe(mosq_, nullptr, topic.c_str()) == MOSQ_ERR_SUCCESS;
}

ArrivedMessages MosquittoLink::take_messages()
{
    ArrivedMessages taken;
    taken.swap(messages_);
    return taken;
}

void MosquittoLink::on_connect(mosquitto* /*mosq*/, void* self, int rc)
{
    auto* link = static_cast<MosquittoLink*>(self);
    if (rc == 0) {
        link->state_ = State::connected;
        return;
    }
    link->failure_ = std::string("the broker refused: ") + mosquitto_connack_string(rc);
}

void MosquittoLink::on_disconnect(mosquitto* /*mosq*/, void* self, int rc)
{
    auto* link = static_cast<MosquittoLink*>(self);
    // 0: the disconnect this program asked for.
    if (rc != 0 && link->failure_.empty())
        link->failure_ = link->state_ == State::connected ? "connection lost" : "no connection";
    if (rc != 0)
        link->state_ = State::idle;
}

void MosquittoLink::on_publish(mosquitto* /*mosq*/, void* self, int /*mid*/)
{
    auto* link = static_cast<MosquittoLink*>(self);
    if (link->unsent_ > 0)
        --link->unsent_;
}

void MosquittoLink::on_message(mosquitto* /*mosq*/, void* self, const mosquitto_message* message)
{
    auto* link = static_cast<MosquittoLink*>(self);
    if (link->messages_.size() >= MESSAGE_QUEUE_MAX || message->topic == nullptr)
        return;
    std::string payload;
    if (message->payload != nullptr && message->payloadlen > 0) {
        const auto length = static_cast<std::size_t>(message->payloadlen);
        payload.assign(static_cast<const char*>(message->payload),
                       length < MESSAGE_PAYLOAD_MAX ? length : MESSAGE_PAYLOAD_MAX);
    }
    link->messages_.emplace_back(message->topic, std::move(payload));
}

}  // namespace kelvara
