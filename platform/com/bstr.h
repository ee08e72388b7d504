// BSTR: a length-prefixed, NUL-terminated string of UTF-16 code units. The length word sits
// just before the first character, so a BSTR can be handed where a plain string is expected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// Null for a null source (SysAllocString) or when memory runs out.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
void SysFreeString(BSTR text);
// Characters, without the terminator; 0 for null.
std::uint32_t SysStringLen(BSTR text);
std::uint32_t SysStringByteLen(BSTR text);

// Text (not paths, which go through platform/text's exact forms): bytes that are not UTF-8 and
// lone surrogates become U+FFFD.
BSTR bstr_from_utf8(std::string_view text);
std::string bstr_to_utf8(const OLECHAR* text);
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text);
    explicit Bstr(std::string_view utf8) : m_text(bstr_from_utf8(utf8)) {}
    Bstr(const Bstr& other);
    Bstr& operator=(const Bstr& other);
    Bstr(Bstr&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    Bstr& operator=(Bstr&& other) noexcept;
    ~Bstr() { SysFreeString(m_text); }

    static Bstr attach(BSTR text);
    BSTR get() const { return m_text; }
    BSTR detach();
    std::uint32_t length() const { return SysStringLen(m_text); }
    std::string utf8() const { return bstr_to_utf8(m_text); }

private:
    BSTR m_text = nullptr;
};

} // namespace plat
