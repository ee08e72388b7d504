// A format's success and reason, for tests that look at nothing else of its result.
#pragma once

#include "card_format.h"

#include <functional>
#include <string>

namespace card_test {

inline bool format_call(card::VolumeFormatter& formatter, const card::FormatRequest& request,
                        const std::function<void(int)>& progress, std::string* error) {
    const card::FormatResult result = formatter.Format(request, progress);
    if (error)
        *error = result.reason();
    return result.ok();
}

inline bool format_call(card::VolumeFormatter&& formatter, const card::FormatRequest& request,
                        const std::function<void(int)>& progress, std::string* error) {
    return format_call(formatter, request, progress, error);
}

} // namespace card_test
