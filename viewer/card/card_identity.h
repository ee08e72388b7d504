// What a card is known by from the question to the end of its format: its volume serial, or, where
// that tells nothing (none recorded, none readable), its first sector. The comparison is made
// wherever the card is read: before the format, through the hold before the first write, and on the
// card mounted afterwards. A new file system made by this program carries a mark of the card it was
// made on, so that a format that lost the card to another format can say so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace card {

struct CardIdentity {
    // Its volume serial as the system shows it ("1A2B-3C4D"); "" when it records none; nullopt when
    // it could not be read.
    std::optional<std::string> serial;
    // Its first sector (what a mount changes left out), read where the serial tells nothing; where
    // the disk service formats the card and the device is not read (opening it would ask for an
    // administrator's password), what the service tells of the drive and the medium in it (a text
    // that starts with kServiceFactsMark).
    std::optional<std::string> head;
    // Whether anything tells this card from another.
    bool known() const { return (serial && !serial->empty()) || head.has_value(); }
    // Whether the serial alone does not tell it, so that its first sector is to be read too.
    bool needs_head() const { return !serial || serial->empty(); }
};

// The start of what a card is known by where the disk service tells it (UDisksClient::MediumFacts).
inline constexpr std::string_view kServiceFactsMark = "disk service: ";

// How many bytes of the card's start are compared.
inline constexpr std::size_t kCardHeadBytes = 512;

// The first sector as compared: the state bytes a FAT driver sets while the card is mounted are left
// out, as a card unmounted for the format must still be the card it was.
std::string comparable_head(std::string sector);

// The first sector of the device open on fd, as compared; nullopt with the reason.
std::optional<std::string> read_card_head(int fd, std::string* error);

// The card read now (its serial, and its first sector where the asked identity needs it) held
// against the card asked about: "" when it is that card, else why not, as the end of "The card
// could not be formatted: ...". why_unread: why the card could not be read, where nothing was.
std::string card_change_reason(const CardIdentity& asked, const std::optional<std::string>& serial_now,
                               const std::optional<std::string>& head_now, const std::string& why_unread);

// The card open on fd held against the card asked about, read through that descriptor.
std::string held_card_change_reason(int fd, const CardIdentity& asked);

// The card mounted after a format held against what the format's hold wrote (written, its volume
// serial): "" when it is that card, else why not.
std::string mounted_card_reason(const std::string& written, const std::optional<std::string>& serial_now,
                                const std::string& why_unread);

// A volume serial for the file system made on the card asked about: random, with a mark of that card
// in its low half, so that a format which finds it later tells a card formatted by another format
// from another card.
std::uint32_t new_volume_serial(const CardIdentity& asked);

// "1A2B-3C4D".
std::string serial_text(std::uint32_t serial);

} // namespace card
