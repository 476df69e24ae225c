/*
 * Keeps one running total of refusals that a CreationWatch compares with the value at its start,
 * and counts nested PeerCreations scopes so that refuse() accepts shortfalls until the outermost
 * one closes.
 */
#include "object/PoolRefusal.h"

#include "os/Report.h"

namespace OrvEngine {

namespace {

int open_scopes = 0;
int watches = 0;
std::uint64_t refusals = 0;
std::string last_refusal;

}  // namespace

PeerCreations::PeerCreations() { ++open_scopes; }
PeerCreations::~PeerCreations() { --open_scopes; }
bool PeerCreations::open() { return open_scopes > 0; }

CreationWatch::CreationWatch() : start(refusals) { ++watches; }

// If both watches start at 4 and the inner one sees 5, its end puts back 4, so the outer refused()
// stays false.
CreationWatch::~CreationWatch() {
    --watches;
    // Answered here: the creation around this one made what it asked for.
    refusals = start;
}

bool CreationWatch::refused() const { return refusals != start; }

void CreationWatch::report_refused(const std::string& what) const {
    OrvOs::report(what + " not made: " + last_refusal + "\n");
}

namespace pool_refusal {

bool refuse(const std::string& text) {
    if (!PeerCreations::open())
        return false;
    ++refusals;
    last_refusal = text;
    if (watches == 0)
        OrvOs::report(text + ": refused\n");
    return true;
}

}  // namespace pool_refusal

}  // namespace OrvEngine
