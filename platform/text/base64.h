#pragma once
// Bytes as base64 text (RFC 4648, with padding): data addresses of pages, stored password hashes.

#include <string>
#include <string_view>

namespace plat {

std::string base64(std::string_view bytes);

} // namespace plat
