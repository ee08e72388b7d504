/*
 * Allocates BSTRs as one malloc'd block holding a 32-bit byte count, the UTF-16 characters and a
 * closing NUL, and hands out a pointer to the characters, so every length query reads the four
 * bytes just before that pointer. SysFreeString and the length functions depend on that layout, so
 * they must only be given strings made by SysAllocString or SysAllocStringLen. The UTF-8 helpers
 * forward to the platform/text conversions. Bstr owns one such string: it copies by allocating
 * anew and moves by handing the pointer over.
 */
#include "platform/com/bstr.h"

#include "platform/text/path_text.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace plat {

namespace {

// The block is [byte length][characters][NUL]; the BSTR points at the characters.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::uint32_t* prefix_of(BSTR text) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
    // The byte count, the prefix and the terminator must all fit in 32 bits; with 2-byte
    // characters that allows at most (4294967295 - 4 - 2) / 2 = 2147483644 characters.
    if (length > (std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
    void* block = std::malloc(kPrefix + bytes + sizeof(OLECHAR));
    if (block == nullptr)
        return nullptr;
    const auto byte_length = static_cast<std::uint32_t>(bytes);
    // The prefix holds bytes, not characters: a length of 3 stores 6.
    std::memcpy(block, &byte_length, kPrefix);
    auto* chars = reinterpret_cast<OLECHAR*>(static_cast<char*>(block) + kPrefix);
    // A null source with a nonzero length yields a zero-filled string of that many characters.
    if (text != nullptr)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    // The terminator lies past the counted bytes, so the characters can also be read as a
    // NUL-terminated string.
    chars[length] = u'\0';
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr)
        return nullptr;
    // The length is counted up to the first NUL.
    return SysAllocStringLen(text, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
    if (text != nullptr)
        std::free(prefix_of(text));
}

std::uint32_t SysStringByteLen(BSTR text) {
    if (text == nullptr)
        return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, prefix_of(text), kPrefix);
    return bytes;
}

std::uint32_t SysStringLen(BSTR text) {
    // The byte count is halved, so 6 bytes give 3 characters.
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

std::u16string utf8_to_utf16(std::string_view text) {
    return display_utf16(text);
}

std::string utf16_to_utf8(std::u16string_view text) {
    return utf16_to_utf8_text(text);
}

BSTR bstr_from_utf8(std::string_view text) {
    const std::u16string wide = utf8_to_utf16(text);
    return SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

std::string bstr_to_utf8(const OLECHAR* text) {
    if (text == nullptr)
        return {};
    // The length comes from the prefix, so embedded NULs survive the conversion.
    return utf16_to_utf8(std::u16string_view(text, SysStringLen(const_cast<BSTR>(text))));
}

Bstr::Bstr(std::u16string_view text)
    : m_text(SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()))) {}

Bstr::Bstr(const Bstr& other)
    : m_text(other.m_text ? SysAllocStringLen(other.m_text, other.length()) : nullptr) {}

Bstr& Bstr::operator=(const Bstr& other) {
    if (this != &other) {
        // Copy-and-swap: the temporary takes the old string and frees it when it goes out of
        // scope.
        Bstr copy(other);
        std::swap(m_text, copy.m_text);
    }
    return *this;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
    if (this != &other) {
        // The held string is freed before the other one's pointer is taken over.
        SysFreeString(m_text);
        m_text = other.m_text;
        other.m_text = nullptr;
    }
    return *this;
}

// Takes ownership without copying, so the caller must not free text afterwards.
Bstr Bstr::attach(BSTR text) {
    Bstr b;
    b.m_text = text;
    return b;
}

// Gives up ownership; the caller must free the result with SysFreeString.
BSTR Bstr::detach() {
    BSTR t = m_text;
    m_text = nullptr;
    return t;
}

} // namespace plat
