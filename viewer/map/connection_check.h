#pragma once

// Whether the computer has a network connection. The map host asks it before every script call
// so that an offline viewer leaves the map where it was instead of queueing calls that cannot
// fetch anything.
class ConnectionCheck {
public:
    virtual ~ConnectionCheck() = default;
    virtual bool IsConnected() const = 0;
};
