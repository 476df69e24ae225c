/*
 * Sends a network channel's packets to one Steam peer and ends the connection from either side. A
 * valid server id marks the server side, where close sends a notice. A client ends through
 * disconnect, which says goodbye and leaves the lobby, or through the destructor, which does
 * whatever of that is still due.
 */
#include "service/SteamChannel.h"

#include "service/SteamMessages.h"
#include "steam/Api.h"

SteamChannel::SteamChannel(std::shared_ptr<OrvSteam::Api> platform, std::uint64_t peer)
    : remote(peer), api(std::move(platform)) {}

SteamChannel::SteamChannel(std::shared_ptr<OrvSteam::Api> platform, std::uint64_t peer, std::uint64_t lobby_id)
    : remote(peer), lobby(lobby_id), api(std::move(platform)) {
    // api is tested because platform has been moved from and is null by now.
    if (api)
        api->join_lobby(lobby);
}

SteamChannel::~SteamChannel() {
    if (is_server_side())
        return;
    if (receiver) {
        // The override no longer reaches a channel being destroyed, so the
        // goodbye its close would send is sent here.
        OrvNet::ChannelOverride::InjectCallbacks* ending = receiver;
        // Cleared before close, so nothing that call reaches finds the receiver still set.
        receiver = nullptr;
        ending->close();
        disconnect();
    }
    // disconnect zeroes lobby, so the lobby is left here only when it has not run.
    if (lobby && api)
        api->leave_lobby(lobby);
}

bool SteamChannel::is_server_side() const { return OrvSteam::is_valid_id(server); }

void SteamChannel::disconnect() {
    if (api) {
        if (OrvSteam::Networking* net = api->networking()) {
            auto goodbye = SteamMessage::make_padded(SteamMessage::kGoodbye, SteamMessage::kGoodbyeSize);
            net->send_p2p_packet(remote, goodbye.data(), static_cast<std::uint32_t>(goodbye.size()),
                                 OrvSteam::SendType::reliable, 0);
        }
        if (lobby)
            api->leave_lobby(lobby);
    }
    lobby = 0;
    receiver = nullptr;
}

void SteamChannel::close() {
    if (!is_server_side() || !api)
        return;
    if (OrvSteam::Networking* net = api->game_server_networking()) {
        auto notice = SteamMessage::make_padded(SteamMessage::kCloseNotice, SteamMessage::kCloseNoticeSize);
        net->send_p2p_packet(remote, notice.data(), static_cast<std::uint32_t>(notice.size()),
                             OrvSteam::SendType::reliable, 0);
    }
}

void SteamChannel::send(const std::uint8_t* bytes, std::uint32_t length) {
    if (!api)
        return;
    // The game server interface is preferred when there is one, so availability picks the sender,
    // not is_server_side.
    OrvSteam::Networking* net = api->game_server_networking();
    if (!net)
        net = api->networking();
    if (net)
        net->send_p2p_packet(remote, bytes, length, OrvSteam::SendType::reliable, 0);
}

void SteamChannel::set_receiver(OrvNet::ChannelOverride::InjectCallbacks* callbacks) { receiver = callbacks; }
