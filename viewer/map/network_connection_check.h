#pragma once

#include "connection_check.h"

// The connection check of the running program: the platform's network state as Qt reports it.
// When no backend can tell (no network manager on the machine) the computer counts as connected,
// so the map still works where the state is unknown.
class NetworkConnectionCheck final : public ConnectionCheck {
public:
    NetworkConnectionCheck();
    bool IsConnected() const override;
};
