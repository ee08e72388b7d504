#pragma once
#include <string>

namespace card {

// Says why in error (when the caller asked) and answers false, for the card operations' failures.
inline bool fail(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

} // namespace card
