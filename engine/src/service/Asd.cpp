/*
 * Passes a network channel's writes and close on to an SdkChannel; once that channel is gone, both
 * do nothing.
 */
#include "service/Asd.h"

#include "service/SdkChannel.h"

Asd::Asd(SdkChannel* sdk, OrvNet::ChannelOverride::InjectCallbacks* channel_served, bool server)
    : channel(sdk ? sdk->weak_from_this() : std::weak_ptr<SdkChannel>()), served(channel_served), server_side(server) {
    if (sdk)
        sdk->set_receiver(channel_served);
}

Asd::~Asd() {
    if (auto sdk = channel.lock())
        sdk->release_receiver(served);
}

OrvNet::ChannelOverride* Asd::make(OrvNet::ChannelOverride::InjectCallbacks* channel_served, std::uintptr_t handle,
                                   bool server) {
    if (handle == 0)
        return nullptr;
    // The handle must point to a live channel; unless a shared_ptr holds it, weak_from_this yields
    // an empty reference and send and close do nothing. The caller owns the result.
    return new Asd(reinterpret_cast<SdkChannel*>(handle), channel_served, server);
}

void Asd::send(const std::uint8_t* bytes, std::uint32_t length) {
    if (auto sdk = channel.lock())
        sdk->send(bytes, length);
}

void Asd::close() {
    auto sdk = channel.lock();
    if (!sdk)
        return;
    if (server_side)
        sdk->close();
    else
        sdk->disconnect();
}
