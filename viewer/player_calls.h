// The player control's methods as the viewer calls them: each one is a single late-bound dispatch
// call by dispid whose result is a 32-bit integer. Without a control every call does nothing and
// answers its "no control" value, so that a missing control leaves the video area empty and every
// command without effect, and playback still goes on.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/com/interfaces.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace trevik {

// Dispatch ids of the control's methods the viewer calls.
namespace dispid {
inline constexpr plat::DISPID zur_getsplitmode = 0x4;
inline constexpr plat::DISPID zur_getselectpos = 0x5;
inline constexpr plat::DISPID zur_paint = 0x6;
inline constexpr plat::DISPID zur_setsplitchannel = 0x9;
inline constexpr plat::DISPID zur_showosdalarm = 0x39;
inline constexpr plat::DISPID zur_showosdmotion = 0x3a;
inline constexpr plat::DISPID zur_showosdsensor = 0x3b;
inline constexpr plat::DISPID zur_showosdrecord = 0x3c;
inline constexpr plat::DISPID zur_showosdchannelname = 0x3d;
inline constexpr plat::DISPID zur_showcoverimage = 0x3e;
inline constexpr plat::DISPID zur_showvideolossimage = 0x3f;
inline constexpr plat::DISPID zur_settimeformat = 0x40;
inline constexpr plat::DISPID zur_setdisplaychannelname = 0x43;
inline constexpr plat::DISPID zur_setselectpos = 0x44;
inline constexpr plat::DISPID zur_capture = 0x46;
inline constexpr plat::DISPID zur_getips = 0x49;
inline constexpr plat::DISPID zur_showosdresolution = 0x4a;
inline constexpr plat::DISPID zur_setoemlogo = 0x4b;
inline constexpr plat::DISPID zur_setstreamdata = 0x4c;
inline constexpr plat::DISPID zur_setmaxsplitmode = 0x4d;
inline constexpr plat::DISPID zur_getsnapshot = 0x4e;
inline constexpr plat::DISPID zur_setvolume = 0x4f;
inline constexpr plat::DISPID zur_showolnylogo = 0x58;
} // namespace dispid

// The answer of zur_setstreamdata when the channel's buffer is full.
inline constexpr std::int32_t kStreamBufferFull = -1;

class PlayerCalls {
public:
    PlayerCalls() = default;
    explicit PlayerCalls(plat::ComPtr<plat::IDispatch> control) : m_control(std::move(control)) {}
    virtual ~PlayerCalls() = default;
    PlayerCalls(const PlayerCalls&) = delete;
    PlayerCalls& operator=(const PlayerCalls&) = delete;

    void AttachControl(plat::ComPtr<plat::IDispatch> control) { m_control = std::move(control); }
    void DetachControl() { m_control.reset(); }
    bool HasControl() const { return static_cast<bool>(m_control); }
    plat::IDispatch* Control() const { return m_control.get(); }

    std::int32_t zur_getsplitmode();
    std::int32_t zur_getselectpos();
    void zur_paint();
    void zur_setsplitchannel(std::int32_t screen_ch, std::int32_t site_index, std::int32_t device_ch,
                             std::int32_t onoff);
    void zur_showosdalarm(std::int32_t onoff);
    void zur_showosdmotion(std::int32_t onoff);
    void zur_showosdsensor(std::int32_t onoff);
    void zur_showosdrecord(std::int32_t onoff);
    void zur_showosdchannelname(std::int32_t onoff);
    void zur_showcoverimage(std::int32_t onoff);
    void zur_showvideolossimage(std::int32_t onoff);
    void zur_settimeformat(std::int32_t format);
    void zur_setdisplaychannelname(std::int32_t pos, std::u16string_view name);
    void zur_setselectpos(std::int32_t pos);
    // 0 when the control accepted the capture request; -1 without a control. The path is exact UTF-16
    // (plat::path_to_utf16): the control writes to the very bytes of the folder's name.
    std::int32_t zur_capture(std::u16string_view path, std::int32_t t, std::int32_t dls_flag);
    // Pictures decoded in the last whole second; 0 without a control.
    std::int32_t zur_getips();
    void zur_showosdresolution(std::int32_t onoff);
    void zur_setoemlogo(std::int32_t oem);
    // -1 when the stream's buffer is full. Without a control the frame is taken as accepted (0),
    // so that nothing waits on a control that is not there.
    std::int32_t zur_setstreamdata(std::int32_t stream, std::int32_t t, std::int32_t msec, std::int32_t audio,
                                   std::int32_t key, std::int32_t size, const void* data);
    void zur_setmaxsplitmode(std::int32_t split_mode);
    // Copies the current picture of channel ch into buffer (capacity bytes); 0 done, -1 otherwise.
    std::int32_t zur_getsnapshot(std::int32_t ch, void* buffer, std::int32_t* width, std::int32_t* height,
                                 std::int32_t* bpp, std::int32_t osd, std::int32_t time,
                                 std::int32_t dls_flag, std::int32_t capacity);
    std::int32_t zur_setvolume(std::int32_t volume);
    void zur_showolnylogo(std::int32_t yes_no);

protected:
    // One dispatch call; the result read back, or no_control when there is no control or the call
    // returned no integer.
    std::int32_t Invoke(plat::DISPID id, std::initializer_list<plat::Variant> args, std::int32_t no_control);

private:
    plat::ComPtr<plat::IDispatch> m_control;
};

// zur_setvolume(volume) on the player; 0 without a player.
std::int32_t set_player_volume(std::int32_t volume, PlayerCalls* player);

// The names of the four tiles, in channel order, from the language file.
std::array<std::u16string, 4> player_channel_names();

// The set-up at creation: at most four tiles, no resolution text, tile i shows stream i, the tile
// names, the OEM logo.
void set_up_player_at_creation(PlayerCalls& player, const std::array<std::u16string, 4>& channel_names);
// The on-screen-text set-up after the first load (the map page is the caller's).
void set_up_player_after_load(PlayerCalls& player);

} // namespace trevik
