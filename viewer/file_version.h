#pragma once
// The program's file version, as four 16-bit numbers packed into two 32-bit words.

#include <cstdint>

// Most significant word: major << 16 | minor; least significant: patch << 16 | tweak. Returns 1.
int get_file_version(std::uint32_t& most_significant, std::uint32_t& least_significant);
