#include "viewer/text_helpers.h"

#include <cstdio>
#include <cstdlib>

std::string format_dms_text(std::int64_t micro_degrees, bool is_latitude) {
    double v = static_cast<double>(std::llabs(micro_degrees)) / 1000000.0;
    int degrees = static_cast<int>(v);
    double minutes_exact = (v - degrees) * 60.0;
    int minutes = static_cast<int>(minutes_exact);
    double seconds = (minutes_exact - minutes) * 60.0;
    char letter = is_latitude ? (micro_degrees > 0 ? 'N' : 'S') : (micro_degrees > 0 ? 'E' : 'W');
    char buf[96];
    std::snprintf(buf, sizeof buf, "  %03d\xC2\xBA %02d' %02.2f\" %c  ", degrees, minutes, seconds, letter);
    return buf;
}

std::string path_dir(std::string_view path) {
    std::size_t cut = path.rfind('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(0, cut));
}

std::string path_add_backslash(std::string_view folder) {
    std::string out(folder);
    if (out.empty() || out.back() != '/')
        out.push_back('/');
    return out;
}

std::string path_join(std::string_view folder, std::string_view name) {
    return path_add_backslash(folder) + std::string(name);
}
