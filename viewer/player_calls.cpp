/*
 * Each player-control method gets a one-line wrapper that packs its arguments as variants and
 * passes them to PlayerCalls::Invoke under that method's dispatch id, returning the integer
 * result. Integers travel as 32-bit variants, texts as BSTRs, and pointers as 64-bit integers
 * holding their addresses. The free functions at the end set the player up: channel names come
 * from the language file, set_up_player_at_creation fixes tiling, names and logo, and
 * set_up_player_after_load switches the on-screen overlays.
 */
#include "viewer/player_calls.h"

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "viewer/language.h"

namespace trevik {

namespace {

// Every integer parameter of the control is passed in this form.
plat::Variant i4(std::int32_t v) {
    return plat::Variant(v);
}

// Widens the pointer through intptr_t to a signed 64-bit integer, so one variant form carries it
// whatever the pointer width; a null pointer becomes 0.
plat::Variant address(const void* p) {
    return plat::Variant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(p)));
}

// Wraps the UTF-16 text as a BSTR variant for the control's string parameters.
plat::Variant text(std::u16string_view s) {
    return plat::Variant(plat::Bstr(s));
}

} // namespace

std::int32_t PlayerCalls::Invoke(plat::DISPID id, std::initializer_list<plat::Variant> args,
                                 std::int32_t no_control) {
    // A player with no control attached returns no_control at once, without building any call.
    if (!m_control)
        return no_control;
    // Preset, so no_control stands whenever invoke_method writes no integer back.
    std::int32_t ret = no_control;
    // The call's own HRESULT carries nothing the viewer acts on; only the integer result counts.
    plat::invoke_method(m_control.get(), id, args, &ret);
    return ret;
}

// Answers -1 without a control, as zur_getselectpos, zur_capture and zur_getsnapshot do; every
// other call here answers 0.
std::int32_t PlayerCalls::zur_getsplitmode() {
    return Invoke(dispid::zur_getsplitmode, {}, -1);
}

std::int32_t PlayerCalls::zur_getselectpos() {
    return Invoke(dispid::zur_getselectpos, {}, -1);
}

// Results of the void methods are dropped, so their no_control of 0 only serves as the preset.
void PlayerCalls::zur_paint() {
    Invoke(dispid::zur_paint, {}, 0);
}

void PlayerCalls::zur_setsplitchannel(std::int32_t screen_ch, std::int32_t site_index, std::int32_t device_ch,
                                      std::int32_t onoff) {
    Invoke(dispid::zur_setsplitchannel, {i4(screen_ch), i4(site_index), i4(device_ch), i4(onoff)}, 0);
}

void PlayerCalls::zur_showosdalarm(std::int32_t onoff) {
    Invoke(dispid::zur_showosdalarm, {i4(onoff)}, 0);
}

void PlayerCalls::zur_showosdmotion(std::int32_t onoff) {
    Invoke(dispid::zur_showosdmotion, {i4(onoff)}, 0);
}

void PlayerCalls::zur_showosdsensor(std::int32_t onoff) {
    Invoke(dispid::zur_showosdsensor, {i4(onoff)}, 0);
}

void PlayerCalls::zur_showosdrecord(std::int32_t onoff) {
    Invoke(dispid::zur_showosdrecord, {i4(onoff)}, 0);
}

void PlayerCalls::zur_showosdchannelname(std::int32_t onoff) {
    Invoke(dispid::zur_showosdchannelname, {i4(onoff)}, 0);
}

void PlayerCalls::zur_showcoverimage(std::int32_t onoff) {
    Invoke(dispid::zur_showcoverimage, {i4(onoff)}, 0);
}

void PlayerCalls::zur_showvideolossimage(std::int32_t onoff) {
    Invoke(dispid::zur_showvideolossimage, {i4(onoff)}, 0);
}

void PlayerCalls::zur_settimeformat(std::int32_t format) {
    Invoke(dispid::zur_settimeformat, {i4(format)}, 0);
}

void PlayerCalls::zur_setdisplaychannelname(std::int32_t pos, std::u16string_view name) {
    Invoke(dispid::zur_setdisplaychannelname, {i4(pos), text(name)}, 0);
}

void PlayerCalls::zur_setselectpos(std::int32_t pos) {
    Invoke(dispid::zur_setselectpos, {i4(pos)}, 0);
}

std::int32_t PlayerCalls::zur_capture(std::u16string_view path, std::int32_t t, std::int32_t dls_flag) {
    return Invoke(dispid::zur_capture, {text(path), i4(t), i4(dls_flag)}, -1);
}

std::int32_t PlayerCalls::zur_getips() {
    return Invoke(dispid::zur_getips, {}, 0);
}

void PlayerCalls::zur_showosdresolution(std::int32_t onoff) {
    Invoke(dispid::zur_showosdresolution, {i4(onoff)}, 0);
}

void PlayerCalls::zur_setoemlogo(std::int32_t oem) {
    Invoke(dispid::zur_setoemlogo, {i4(oem)}, 0);
}

std::int32_t PlayerCalls::zur_setstreamdata(std::int32_t stream, std::int32_t t, std::int32_t msec,
                                            std::int32_t audio, std::int32_t key, std::int32_t size,
                                            const void* data) {
    // Seven arguments in the control's order, the data going by address only, so it must stay
    // valid until the call returns.
    return Invoke(dispid::zur_setstreamdata,
                  {i4(stream), i4(t), i4(msec), i4(audio), i4(key), i4(size), address(data)}, 0);
}

void PlayerCalls::zur_setmaxsplitmode(std::int32_t split_mode) {
    Invoke(dispid::zur_setmaxsplitmode, {i4(split_mode)}, 0);
}

std::int32_t PlayerCalls::zur_getsnapshot(std::int32_t ch, void* buffer, std::int32_t* width,
                                          std::int32_t* height, std::int32_t* bpp, std::int32_t osd,
                                          std::int32_t time, std::int32_t dls_flag, std::int32_t capacity) {
    // width, height and bpp go by address like the buffer, so each must point to a live int32 for
    // the whole call.
    return Invoke(dispid::zur_getsnapshot,
                  {i4(ch), address(buffer), address(width), address(height), address(bpp), i4(osd), i4(time),
                   i4(dls_flag), i4(capacity)},
                  -1);
}

std::int32_t PlayerCalls::zur_setvolume(std::int32_t volume) {
    return Invoke(dispid::zur_setvolume, {i4(volume)}, 0);
}

void PlayerCalls::zur_showolnylogo(std::int32_t yes_no) {
    Invoke(dispid::zur_showolnylogo, {i4(yes_no)}, 0);
}

// A null player answers 0, the same value zur_setvolume gives without a control.
std::int32_t set_player_volume(std::int32_t volume, PlayerCalls* player) {
    return player != nullptr ? player->zur_setvolume(volume) : 0;
}

std::array<std::u16string, 4> player_channel_names() {
    // The order front, rear, left, right fixes which name each tile index 0 to 3 receives.
    static constexpr std::array<std::string_view, 4> keys{
        "IDS_CAPTION_VIEW_FRONT_TARSEL", "IDS_CAPTION_VIEW_REAR_TARSEL", "IDS_CAPTION_VIEW_LEFT_TARSEL",
        "IDS_CAPTION_VIEW_RIGHT_TARSEL"};
    std::array<std::u16string, 4> names;
    // Each key's text is converted from UTF-8 to UTF-16 for the BSTR arguments.
    for (std::size_t i = 0; i < keys.size(); ++i)
        names[i] = plat::utf8_to_utf16(language_text(keys[i]));
    return names;
}

void set_up_player_at_creation(PlayerCalls& player, const std::array<std::u16string, 4>& channel_names) {
    // 2 raised to the ceiling of log2 of the four channels.
    player.zur_setmaxsplitmode(4);
    player.zur_showosdresolution(0);
    // Screen channel i takes site index i and device channel 0, switched on with onoff 1.
    for (std::int32_t i = 0; i < 4; ++i)
        player.zur_setsplitchannel(i, i, 0, 1);
    // Names are set by tile position, so channel_names must follow the order player_channel_names
    // gives.
    for (std::int32_t i = 0; i < 4; ++i)
        player.zur_setdisplaychannelname(i, channel_names[static_cast<std::size_t>(i)]);
    // 2: the picture "LOGO_1.bmp" beside the program.
    player.zur_setoemlogo(2);
}

void set_up_player_after_load(PlayerCalls& player) {
    // Every overlay is switched off except the channel name; resolution text is turned off a
    // second time, as at creation.
    player.zur_showosdalarm(0);
    player.zur_showosdmotion(0);
    player.zur_showosdsensor(0);
    player.zur_showosdrecord(0);
    player.zur_showcoverimage(0);
    player.zur_showvideolossimage(0);
    player.zur_showosdresolution(0);
    player.zur_showosdchannelname(1);
}

} // namespace trevik
