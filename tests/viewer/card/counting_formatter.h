// A formatter that only counts its calls and formats nothing: a test's way to tell that a format job
// stopped before it reached the card.
#pragma once

#include "card_format.h"

#include <functional>
#include <string>

namespace card_test {

class CountingFormatter : public card::VolumeFormatter {
public:
    card::FormatResult Format(const card::FormatRequest&, const std::function<void(int)>&) override {
        ++calls;
        card::FormatResult result;
        result.format_error = "the test formats nothing";
        return result;
    }
    bool SetLabel(const card::FormatRequest&, std::string*) override { return false; }
    int calls = 0;
};

} // namespace card_test
