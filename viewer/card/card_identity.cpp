#include "card_identity.h"

#include "card_error.h"
#include "fat_label.h"
#include "volume_io.h"

#include "platform/fd/fd_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace card {

namespace {

bool same_serial(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string shown_serial(const std::string& serial) {
    return serial.empty() ? "no volume serial" : "volume serial " + serial;
}

// The mark of the card asked about that a new serial carries in its low 16 bits.
std::uint16_t mark_of(const CardIdentity& asked) {
    std::string key = asked.serial && !asked.serial->empty() ? *asked.serial : asked.head.value_or("");
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : key)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF));
}

// Whether serial_now is one this program gave the card asked about when it formatted it.
bool formatted_from(const std::string& serial_now, const CardIdentity& asked) {
    unsigned value = 0;
    char dash = 0;
    if (serial_now.size() != 9 || std::sscanf(serial_now.c_str() + 5, "%4x", &value) != 1)
        return false;
    dash = serial_now[4];
    return dash == '-' && value == mark_of(asked);
}

} // namespace

std::string comparable_head(std::string sector) {
    // FAT12/16 keep their state byte at 0x25, FAT32 at 0x41: Linux marks a mounted volume there.
    for (const std::size_t at : {std::size_t{0x25}, std::size_t{0x41}})
        if (at < sector.size())
            sector[at] = 0;
    return sector;
}

std::optional<std::string> read_card_head(int fd, std::string* error) {
    // A card shorter than a sector is what it holds, however little.
    std::string bytes(kCardHeadBytes, '\0');
    errno = 0;
    const std::size_t got = plat::read_at(fd, 0, bytes.data(), bytes.size());
    if (got < bytes.size() && errno != 0) {
        fail(error, std::strerror(errno));
        return std::nullopt;
    }
    bytes.resize(got);
    return comparable_head(std::move(bytes));
}

std::string card_change_reason(const CardIdentity& asked, const std::optional<std::string>& serial_now,
                               const std::optional<std::string>& head_now, const std::string& why_unread) {
    const std::string unsure = "it could not be told whether the card in the reader is still the one you "
                               "were asked about (";
    if (!asked.known())
        return unsure + "the card you were asked about could not be read: " + why_unread + ")";
    if (asked.serial && !asked.serial->empty()) {
        if (!serial_now)
            return unsure + why_unread + ")";
        if (same_serial(*serial_now, *asked.serial))
            return {};
    } else if (head_now) {
        // No serial to tell it by: its first sector tells.
        if (*head_now == *asked.head)
            return {};
    } else if (!(serial_now && !serial_now->empty() && asked.serial)) {
        // A serial now where the card asked about recorded none is another file system; anything
        // less tells nothing.
        return unsure + why_unread + ")";
    }
    const bool asked_serial = asked.serial && !asked.serial->empty();
    if (serial_now && formatted_from(*serial_now, asked))
        return "the card you were asked about was formatted by another format meanwhile (" +
               shown_serial(*serial_now) + " now, " + (asked_serial ? shown_serial(*asked.serial) : "none") +
               " when you were asked); nothing more is done to it";
    // Each card named by what told them apart: a serial where one was compared, else the first sector
    // or what the disk service tells of the card.
    const bool told_by_service = head_now && head_now->starts_with(kServiceFactsMark);
    const std::string now_shown = serial_now && !serial_now->empty() ? shown_serial(*serial_now)
                                  : asked_serial                     ? shown_serial("")
                                  : told_by_service ? std::string("what the disk service tells of it differs")
                                                    : std::string("its first sector differs");
    const std::string asked_shown = asked_serial   ? shown_serial(*asked.serial)
                                    : asked.serial ? std::string("which records no volume serial")
                                                   : std::string("whose volume serial could not be read");
    return "another card is now in the reader (" + now_shown + "), not the card you were asked about (" +
           asked_shown + ")";
}

std::string held_card_change_reason(int fd, const CardIdentity& asked) {
    std::string why;
    const std::optional<std::string> serial = read_volume_serial(fd, &why);
    std::optional<std::string> head;
    if (asked.needs_head())
        head = read_card_head(fd, serial ? &why : nullptr);
    return card_change_reason(asked, serial, head, why);
}

std::string mounted_card_reason(const std::string& written, const std::optional<std::string>& serial_now,
                                const std::string& why_unread) {
    if (!serial_now)
        return "it could not be told whether the card mounted after the format is the card formatted (" +
               why_unread + ")";
    if (same_serial(*serial_now, written))
        return {};
    return "the card mounted after the format is not the card formatted: another card is now in the reader "
           "(" +
           shown_serial(*serial_now) + "), not the card formatted (" + shown_serial(written) + ")";
}

std::uint32_t new_volume_serial(const CardIdentity& asked) {
    std::random_device random;
    std::uint32_t serial = 0;
    do {
        serial = (static_cast<std::uint32_t>(random() & 0xFFFF) << 16) | mark_of(asked);
        // Never the serial it had: that would read as the card untouched.
    } while (asked.serial && same_serial(serial_text(serial), *asked.serial));
    return serial;
}

std::string serial_text(std::uint32_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFF));
    return text;
}

} // namespace card
