// What the format and the check are told of a drive of the table: its device, and whether its
// volume is mounted (released for the work and mounted again afterwards). A card that nothing
// mounted is left unmounted, so that it ends in the state it was found in.
#pragma once

#include "card_check.h"
#include "card_format.h"

namespace plat {
struct Drive;
}

namespace card {

FormatRequest format_request_for(const plat::Drive& drive);
CheckRequest check_request_for(const plat::Drive& drive);

} // namespace card
