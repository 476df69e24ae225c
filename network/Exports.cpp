// The library's four exports; everything else is hidden.
#include "Client.h"
#include "Server.h"

#include <new>

// Null when the allocation fails.
OrvNet::ClientConnector* NewClient(OrvNet::ClientCallbacks* callbacks) {
    return new (std::nothrow) OrvNet::Client(callbacks);
}

// The cast back to the concrete class makes its own destructor run. Pass only what NewClient
// returned; null does nothing.
void DeleteClient(OrvNet::ClientConnector* connector) { delete static_cast<OrvNet::Client*>(connector); }

OrvNet::ServerConnector* NewServer(OrvNet::ServerCallbacks* callbacks) {
    return new (std::nothrow) OrvNet::Server(callbacks);
}

void DeleteServer(OrvNet::ServerConnector* connector) { delete static_cast<OrvNet::Server*>(connector); }
