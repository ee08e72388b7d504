// Stand-ins for the playback engine's surroundings: a control that records every dispatch call
// and answers zur_setstreamdata as a test says, a clock that moves only when told (and by every
// sleep), and a view that keeps what it was shown.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "viewer/playback_engine.h"
#include "viewer/player_calls.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace trevik::testing {

struct DispatchCall {
    plat::DISPID id = 0;
    std::vector<std::int64_t> args;  // integer arguments in declaration order
    std::string text;                // the BSTR argument, if any (UTF-8)
    std::vector<std::uint8_t> bytes; // zur_setstreamdata: the first bytes of the frame pushed
};

// Answers every dispatch with S_OK, records each call in arrival order and answers from answers or
// stream_answer; Release never deletes the object, so the test that creates it owns its lifetime.
class FakeControl final : public plat::IDispatch {
public:
    plat::HRESULT QueryInterface(plat::REFIID iid, void** object) override {
        if (iid == plat::IID_IUnknown || iid == plat::IID_IDispatch) {
            *object = this;
            AddRef();
            return plat::S_OK;
        }
        *object = nullptr;
        return plat::E_NOINTERFACE;
    }
    // The count only tracks references for tests to inspect; it starts at one for the creator.
    plat::ULONG AddRef() override { return ++refs; }
    plat::ULONG Release() override { return --refs; }
    // Reports no type information, so callers must use dispids directly, as GetIDsOfNames also
    // refuses names.
    plat::HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        *count = 0;
        return plat::S_OK;
    }
    plat::HRESULT GetTypeInfo(std::uint32_t, plat::LCID, plat::ITypeInfo**) override {
        return plat::E_NOTIMPL;
    }
    plat::HRESULT GetIDsOfNames(plat::REFIID, plat::OLECHAR**, std::uint32_t, plat::LCID,
                                plat::DISPID*) override {
        return plat::E_NOTIMPL;
    }
    plat::HRESULT Invoke(plat::DISPID member, plat::REFIID, plat::LCID, std::uint16_t,
                         plat::DISPPARAMS* params, plat::VARIANT* result, plat::EXCEPINFO*,
                         std::uint32_t*) override {
        DispatchCall call;
        call.id = member;
        // DISPPARAMS stores arguments last-first, so walking the index down from cArgs restores
        // declaration order; the i-- > 0 form also handles zero arguments without wrapping.
        for (std::uint32_t i = params->cArgs; i-- > 0;) {
            const plat::VARIANT& v = params->rgvarg[i];
            // Only 32- and 64-bit integers and strings are kept; other variant types are dropped,
            // and a second string argument replaces the first.
            if (v.vt == plat::VT_I4)
                call.args.push_back(v.lVal);
            else if (v.vt == plat::VT_I8)
                call.args.push_back(v.llVal);
            else if (v.vt == plat::VT_BSTR)
                call.text = plat::bstr_to_utf8(v.bstrVal);
        }
        std::int32_t ret = 0;
        // The seventh integer argument is read as the frame's address and the sixth as its length,
        // and at most eight bytes are copied: a length of 3 copies three bytes, 5000 copies eight.
        if (member == 0x4c && call.args.size() == 7) {
            const auto* data =
                reinterpret_cast<const std::uint8_t*>(static_cast<std::intptr_t>(call.args[6]));
            const auto size = static_cast<std::size_t>(call.args[5]);
            call.bytes.assign(data, data + std::min<std::size_t>(size, 8));
            // Without a stream_answer the push is answered with 0, and answers is not consulted
            // for this dispid.
            ret = stream_answer ? stream_answer(call) : 0;
        } else if (auto it = answers.find(member); it != answers.end()) {
            ret = it->second;
        }
        // The call is recorded only after the answer is computed, so stream_answer sees calls
        // without the current one.
        calls.push_back(std::move(call));
        // The answer is written as a 32-bit integer only when the caller passed a result variant.
        if (result != nullptr) {
            result->vt = plat::VT_I4;
            result->lVal = ret;
        }
        return plat::S_OK;
    }

    // The calls of one dispid.
    std::vector<DispatchCall> of(plat::DISPID id) const {
        // Copies, in call order, so later calls do not change the returned list.
        std::vector<DispatchCall> out;
        for (const auto& c : calls)
            if (c.id == id)
                out.push_back(c);
        return out;
    }

    std::vector<DispatchCall> calls;
    std::map<plat::DISPID, std::int32_t> answers;
    std::function<std::int32_t(const DispatchCall&)> stream_answer;
    plat::ULONG refs = 1;
};

// Time moves only through advance and Sleep, so a test decides exactly how much passes between
// engine steps.
class FakeClock final : public PlaybackClock {
public:
    std::chrono::steady_clock::time_point Now() override { return now; }
    // Sleep both moves the clock and adds to slept, letting a test tell time the engine slept from
    // time the test advanced.
    void Sleep(std::chrono::milliseconds d) override {
        now += d;
        slept += d;
    }
    int CurrentYear() override { return 2026; }
    void advance(std::chrono::milliseconds d) { now += d; }

    // Starts well past the clock's zero, so subtracting a few seconds of playback never reaches
    // it.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::chrono::milliseconds slept{0};
};

// Queries return fields the test sets beforehand; g_texts and map_calls keep every call, the other
// setters keep only the latest value.
class RecordingView final : public PlaybackView {
public:
    bool IsFullScreen() const override { return full_screen; }
    bool IsMapShown() const override { return map_shown; }
    bool GraphShowsGValues() const override { return graph_g; }
    int VolumeSliderPos() const override { return volume_slider; }
    void EnableButton(int id, bool enable) override { enabled[id] = enable; }
    void ShowPlayButton(bool pause) override { pause_look = pause; }
    void SetStepToolTips(std::string_view back, std::string_view forward) override {
        back_tip = back;
        forward_tip = forward;
    }
    void SetSpeedSliderPos(int p) override { speed_slider = p; }
    void SetSecondSliderPos(int s) override { second_slider = s; }
    void SetGTexts(const std::string& x, const std::string& y, const std::string& z) override {
        g_texts.push_back({x, y, z});
    }
    void SetPositionTexts(const std::string& la, const std::string& lo) override {
        latitude_text = la;
        longitude_text = lo;
    }
    void SetMapPosition(const std::string& la, const std::string& lo) override {
        map_calls.push_back({la, lo});
    }
    void SetDateTimeTexts(const std::string& d, const std::string& t) override {
        date_text = d;
        time_text = t;
        // Counts every SetDateTimeTexts call, including repeats of the same texts.
        ++seconds_shown;
    }
    void SelectListRows(const std::vector<int>& rows) override { selected = rows; }
    void RepaintList() override {}
    void SetGraphCursor(int s) override { graph_cursor = s; }
    void RepaintGraph() override {}

    bool full_screen = false;
    bool map_shown = true;
    bool graph_g = true;
    int volume_slider = 5;
    std::map<int, bool> enabled;
    bool pause_look = false;
    std::string back_tip, forward_tip;
    // -1 here, like -2 for graph_cursor, shows the engine never set the slider.
    int speed_slider = -1;
    int second_slider = -1;
    std::vector<std::array<std::string, 3>> g_texts;
    std::string latitude_text, longitude_text;
    std::vector<std::pair<std::string, std::string>> map_calls;
    std::string date_text, time_text;
    int seconds_shown = 0;
    std::vector<int> selected;
    int graph_cursor = -2;
};

// A frame push to the control, and whether it carries a picture or sound.
inline constexpr plat::DISPID kPush = dispid::zur_setstreamdata;
inline bool is_video(const DispatchCall& c) {
    // The fourth integer argument of a push is 0 for a picture; the id check runs first, so calls
    // of other dispids never have their arguments indexed.
    return c.id == kPush && c.args[3] == 0;
}
inline bool is_audio(const DispatchCall& c) {
    return c.id == kPush && c.args[3] == 1;
}

// As a load does it: the position of the first row, playing, re-open.
inline void start_playing_at(PlaybackEngine& engine, const PlayPosition& p) {
    engine.SetPosition(p);
    engine.SetPlaying(true);
    engine.SetStopped(false);
    engine.SetTransportState();
    engine.UpdatePlayButtons();
}

// One timer tick per simulated millisecond.
inline void run_ticks(FakeClock& clock, PlaybackEngine& engine, std::chrono::milliseconds span) {
    using namespace std::chrono_literals;
    // The clock moves before each step, so every RunPlaybackStep sees exactly one more
    // millisecond: a 5 ms span gives five steps and five milliseconds.
    for (auto t = 0ms; t < span; t += 1ms) {
        clock.advance(1ms);
        engine.RunPlaybackStep();
    }
}

} // namespace trevik::testing
