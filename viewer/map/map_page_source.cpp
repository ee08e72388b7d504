/*
 * Builds a map page's HTML with Leaflet inside it: the page's two placeholder tags become an
 * inline style sheet, its pictures turned into base64 data addresses, and the script followed by a
 * default-icon setup. When any check fails, the result is the page with both tags removed and the
 * reason in why, and leaflet_usable is not set. choose_map_page finds the library among held
 * folders, composes the page and records the base folder.
 */
#include "map_page_source.h"

#include "platform/text/base64.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPngData = "data:image/png;base64,";

// Compares byte by byte through tolower, so "</SCRIPT" or "</Style" match as well as lower case.
bool contains_no_case(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

// Only the first occurrence of tag is replaced; a second copy stays in the text.
bool replace_once(std::string& text, std::string_view tag, std::string_view with) {
    const auto at = text.find(tag);
    if (at == std::string::npos)
        return false;
    text.replace(at, tag.size(), with);
    return true;
}

// Strips surrounding whitespace, then one pair of matching quotes: ` "images/a.png" ` gives
// images/a.png, while "a' with unmatched quotes is kept as it is.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

// The style sheet with every picture it names inside it; nothing when it names one that is not
// read (the browser would look for it by path beside the page), with that name in why.
std::optional<std::string> style_with_pictures(std::string_view style, const MapLibrary& library,
                                               std::string& why) {
    std::string out;
    out.reserve(style.size() + 16 * 1024);
    std::size_t from = 0;
    // Text between addresses is copied unchanged; from moves past each handled ')'. For example,
    // "a url(images/layers.png) b" becomes "a url(\"data:image/png;base64,…\") b".
    for (std::size_t at = style.find("url("); at != std::string_view::npos; at = style.find("url(", from)) {
        const std::size_t end = style.find(')', at);
        if (end == std::string_view::npos) {
            why = "the map library's style sheet has an address without its end";
            return std::nullopt;
        }
        const std::string_view target = trimmed(style.substr(at + 4, end - at - 4));
        out.append(style.substr(from, at - from));
        constexpr std::string_view images = "images/";
        // Fragment and data addresses are copied as written, including "url(" and ")".
        if (target.starts_with("#") || target.starts_with("data:")) {
            // Within the page itself, or data already.
            out.append(style.substr(at, end + 1 - at));
        } else if (const std::string* bytes =
                       target.starts_with(images) ? library.image(target.substr(images.size())) : nullptr) {
            out.append("url(\"").append(kPngData).append(plat::base64(*bytes)).append("\")");
        } else {
            why = "the map library's style sheet names " + std::string(target) + ", which it does not hold";
            return std::nullopt;
        }
        from = end + 1;
    }
    out.append(style.substr(from));
    return out;
}

// Leaflet's default marker takes its pictures from the folder it finds through the style sheet;
// given here as data, it needs none. imagePath comes before each picture's name.
std::string default_icon_script(const MapLibrary& library) {
    // image(name) is dereferenced unchecked; compose_map_page confirms the three marker pictures
    // exist before calling this.
    const auto data = [&](std::string_view name) { return plat::base64(*library.image(name)); };
    return "<script>\nif (window.L && L.Icon && L.Icon.Default) {\n  L.Icon.Default.imagePath = \"" +
           std::string(kPngData) + "\";\n  L.Icon.Default.mergeOptions({ iconUrl: \"" +
           data("marker-icon.png") + "\", iconRetinaUrl: \"" + data("marker-icon-2x.png") +
           "\", shadowUrl: \"" + data("marker-shadow.png") + "\" });\n}\n</script>";
}

// Removing both tags keeps the page from asking for Leaflet by path.
MapPageSource without_library(std::string_view page, std::string why) {
    MapPageSource source;
    source.html = std::string(page);
    replace_once(source.html, kLeafletStyleTag, "");
    replace_once(source.html, kLeafletScriptTag, "");
    source.why = std::move(why);
    return source;
}

} // namespace

// The larger of two estimates of the page as a data: address: every byte that is not a letter,
// digit or -._~ counts as 3 (percent-encoded) and the rest as 1, against base64's ceil(n/3)*4. For
// "<a>", 9 beats 4, so the result is 36 + 9 = 45.
std::size_t map_page_address_length(std::string_view html) {
    constexpr std::string_view heading = "data:text/html;charset=UTF-8;base64,";
    std::size_t percent = 0;
    for (const char c : html) {
        const bool plain =
            std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
        percent += plain ? 1 : 3;
    }
    return heading.size() + std::max(percent, (html.size() + 2) / 3 * 4);
}

MapPageSource compose_map_page(std::string_view page, const MapLibrary* library) {
    if (library == nullptr)
        return without_library(page, "no map library");
    if (page.find(kLeafletStyleTag) == std::string_view::npos ||
        page.find(kLeafletScriptTag) == std::string_view::npos)
        return without_library(page, "the page does not name the map library");
    // These are the pictures default_icon_script reads.
    for (std::string_view name : {"marker-icon.png", "marker-icon-2x.png", "marker-shadow.png"})
        if (library->image(name) == nullptr)
            return without_library(page, "the map library has no " + std::string(name));
    // Inside its element, the text must not end it: the rest would be read as the page's own.
    if (contains_no_case(library->style, "</style"))
        return without_library(page, "the map library's style sheet would end its element");
    // "<!--" inside a script element is refused as well.
    if (contains_no_case(library->script, "</script") || contains_no_case(library->script, "<!--"))
        return without_library(page, "the map library's script would end its element");
    std::string why;
    const auto style = style_with_pictures(library->style, *library, why);
    if (!style)
        return without_library(page, why);

    MapPageSource source;
    source.html = std::string(page);
    replace_once(source.html, kLeafletStyleTag, "<style>\n" + *style + "\n</style>");
    replace_once(source.html, kLeafletScriptTag,
                 "<script>\n" + library->script + "\n</script>\n" + default_icon_script(*library));
    // The length is judged on the composed HTML; a page that is too long falls back to having no
    // library.
    if (const std::size_t length = map_page_address_length(source.html); length > kMapPageAddressMax)
        return without_library(page, "the page with the map library would be " + std::to_string(length) +
                                         " bytes long as an address, more than the browser takes");
    source.leaflet_usable = true;
    source.from = library->from;
    return source;
}

MapPageSource choose_map_page(std::string_view page, std::span<const plat::HeldFolder* const> folders,
                              const fs::path& base) {
    std::string why;
    const auto library = find_map_library(folders, &why);
    MapPageSource source = compose_map_page(page, library ? &*library : nullptr);
    // find_map_library's collected faults replace compose's general "no map library".
    if (!library)
        source.why = why;
    // Appending an empty part adds a trailing separator, so "/opt/app" becomes "/opt/app/".
    source.base = base / "";
    return source;
}
