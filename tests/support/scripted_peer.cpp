/*
 * A background thread waits on the server socket for one datagram, keeps it and its sender's
 * address, then sends each step after its delay, from the server socket, a second socket on
 * another port, or one on 127.0.0.2. request and the destructor join that thread, so request_ is
 * read only after play finishes.
 */
#include "tests/support/scripted_peer.h"

namespace kelvara::test {

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script, std::chrono::milliseconds listen)
{
    auto other = std::make_unique<UdpSocket>("127.0.0.2", server_.port());
    if (other->ok())
        stranger_address_ = std::move(other);
    thread_ = std::thread(&ScriptedPeer::play, this, std::move(script), listen);
}

ScriptedPeer::~ScriptedPeer()
{
    if (thread_.joinable())
        thread_.join();
}

Bytes ScriptedPeer::request()
{
    if (thread_.joinable())
        thread_.join();
    return request_;
}

void ScriptedPeer::play(std::vector<PeerStep> script, std::chrono::milliseconds listen)
{
    sockaddr_in client{};
    std::optional<Bytes> received = server_.receive(listen, &client);
    if (!received)
        return;
    request_ = *received;
    for (const PeerStep& step : script) {
        std::this_thread::sleep_for(step.delay);
        const UdpSocket* from = &server_;
        if (step.sender == PeerStep::stranger_address && stranger_address_)
            from = stranger_address_.get();
        else if (step.sender != PeerStep::server)
            from = &stranger_port_;
        from->send_to(client, step.bytes);
    }
}

}  // namespace kelvara::test
