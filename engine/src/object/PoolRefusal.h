// Running out of a pool because of what a peer sent.
//
// A pool that runs out ends the program: the engine's own content has to fit
// its scenes. What a peer's messages make is another matter: a server must
// not end because clients keep arriving, nor a client because its server
// keeps announcing objects. While a PeerCreations scope is open (the network
// subsystems open one around their transport's poll, and the Server one for
// its whole run), a pool that runs out refuses the one component instead: it
// is not made, and the refusal is counted with its text.
//
// The places that make an object watch its creation (CreationWatch) and end
// an object whose creation was refused, with one line; a watch takes in only
// what ran out while it watched and no inner watch answered already. A
// component refused outside any watched creation gets its line at once.
//
// Process-wide, main thread only: the pools belong to their subsystems, and
// what caused a creation is known only far above them, to the poll that runs
// the peer's message.
#pragma once

#include <cstdint>
#include <string>

namespace OrvEngine {

class PeerCreations {
public:
    PeerCreations();
    ~PeerCreations();
    PeerCreations(const PeerCreations&) = delete;
    PeerCreations& operator=(const PeerCreations&) = delete;

    static bool open();
};

class CreationWatch {
public:
    CreationWatch();
    ~CreationWatch();
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;

    // A pool refused a component since the watch began.
    bool refused() const;
    // "<what> not made: <the pool's text>" as one line.
    void report_refused(const std::string& what) const;

private:
    std::uint64_t start;
};

namespace pool_refusal {
// What a pool says when it runs out: true when the shortfall is refused
// (inside PeerCreations), false when the program is to end.
bool refuse(const std::string& text);
}  // namespace pool_refusal

}  // namespace OrvEngine
