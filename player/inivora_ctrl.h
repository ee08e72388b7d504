// The control's dual interface in vtable order: the typed methods by ascending dispid (slots 7 to
// 46), then four slots that only a vtable client reaches (47 to 50). Addresses are pointer-sized.
// The control's window interface lets a host create the control's window inside its own widget.
#pragma once

#include "platform/com/interfaces.h"

#include <cstdint>

namespace nivora {

using plat::BSTR;
using plat::HRESULT;
using I4 = std::int32_t;
using Address = std::int64_t;

struct Inivora_ctrl : plat::IDispatch {
    virtual HRESULT zur_setsplitmode(I4 pos, I4 split_mode, I4* ret_val) = 0; // 3
    virtual HRESULT zur_getsplitmode(I4* ret_val) = 0;                        // 4
    virtual HRESULT zur_getselectpos(I4* ret_val) = 0;                        // 5
    virtual HRESULT zur_paint(I4* ret_val) = 0;                               // 6
    virtual HRESULT zur_setsplitchannel(I4 screen_ch, I4 site_index, I4 device_ch, I4 onoff,
                                        I4* ret_val) = 0;                         // 9
    virtual HRESULT zur_getfirstdrawpos(I4* ret_val) = 0;                         // 53
    virtual HRESULT zur_initdraganddroppos(I4* ret_val) = 0;                      // 54
    virtual HRESULT zur_setdecodingframelimit(I4 pos, I4 frame, I4* ret_val) = 0; // 55
    virtual HRESULT zur_screenclear(I4* ret_val) = 0;                             // 56
    virtual HRESULT zur_showosdalarm(I4 onoff, I4* ret_val) = 0;                  // 57
    virtual HRESULT zur_showosdmotion(I4 onoff, I4* ret_val) = 0;                 // 58
    virtual HRESULT zur_showosdsensor(I4 onoff, I4* ret_val) = 0;                 // 59
    virtual HRESULT zur_showosdrecord(I4 onoff, I4* ret_val) = 0;                 // 60
    virtual HRESULT zur_showosdchannelname(I4 onoff, I4* ret_val) = 0;            // 61
    virtual HRESULT zur_showcoverimage(I4 onoff, I4* ret_val) = 0;                // 62
    virtual HRESULT zur_showvideolossimage(I4 onoff, I4* ret_val) = 0;            // 63
    virtual HRESULT zur_settimeformat(I4 format, I4* ret_val) = 0;                // 64
    virtual HRESULT zur_getrealposition(I4 decpos, I4* ret_val) = 0;              // 65
    virtual HRESULT zur_getdecposition(I4 realpos, I4* ret_val) = 0;              // 66
    virtual HRESULT zur_setdisplaychannelname(I4 pos, BSTR str, I4* ret_val) = 0; // 67
    virtual HRESULT zur_setselectpos(I4 pos, I4* ret_val) = 0;                    // 68
    virtual HRESULT zur_initscreenposition(Address arr, I4* ret_val) = 0;         // 69
    virtual HRESULT zur_capture(BSTR arr, I4 t, I4 dlsFlag, I4* ret_val) = 0;     // 70
    virtual HRESULT zur_getdraganddropposition(I4 pos, I4* ret_val) = 0;          // 71
    virtual HRESULT zur_getips(I4* ret_val) = 0;                                  // 73
    virtual HRESULT zur_showosdresolution(I4 onoff, I4* ret_val) = 0;             // 74
    virtual HRESULT zur_setoemlogo(I4 oem, I4* ret_val) = 0;                      // 75
    virtual HRESULT zur_setstreamdata(I4 pos, I4 t, I4 msec, I4 bAudio, I4 bKey, I4 size, Address data,
                                      I4* ret_val) = 0;                  // 76
    virtual HRESULT zur_setmaxsplitmode(I4 split_mode, I4* ret_val) = 0; // 77
    virtual HRESULT zur_getsnapshot(I4 ch, Address buffer, Address width, Address height, Address bpp, I4 osd,
                                    I4 time, I4 dlsFlag, I4 capacity, I4* ret_val) = 0; // 78
    virtual HRESULT zur_setvolume(I4 vol, I4* ret_val) = 0;                             // 79
    virtual HRESULT zur_startlocalavibackup(I4 tStart, I4 tEnd, BSTR bstrPath, I4 dvrch, I4 fileCnt,
                                            I4* pRetVal) = 0; // 80
    virtual HRESULT zur_setlocalavibackupdata(I4 nCh, I4 tframe, I4 msec, Address pData, I4 nSize, I4 bAudio,
                                              I4 bKey, I4* pRetVal) = 0; // 81
    virtual HRESULT zur_stoplocalavibackup(I4* pRetVal) = 0;             // 82
    virtual HRESULT zur_startlocalavibackup_decode(I4 tStart, I4 tEnd, BSTR bstrPath, I4 dvrch,
                                                   I4* pRetVal) = 0;           // 83
    virtual HRESULT zur_useavibackupfilename(I4 enable, I4* pRetVal) = 0;      // 84
    virtual HRESULT zur_usesmi(I4 enable, I4* pRetVal) = 0;                    // 85
    virtual HRESULT zur_setstreamdatabuffermode(I4 isDelete, I4* pRetVal) = 0; // 86
    virtual HRESULT zur_setaudioformat(I4 format, I4 sample, I4* pRetVal) = 0; // 87
    virtual HRESULT zur_showolnylogo(I4 yesno, I4* pRetVal) = 0;               // 88
    // Slots 47 to 50.
    virtual HRESULT GetTileAtPoint(I4 x, I4 y, I4* ret) = 0;
    virtual HRESULT GetScreenChannelInfo(I4 screen, I4* ret) = 0;
    virtual HRESULT SetEngineMode(I4 value, I4* ret) = 0;
    virtual HRESULT Reserved50(I4 value, I4* ret) = 0;
};

// In-place activation of a windowed control: the host hands its parent widget (a QWidget*) and the
// rectangle; the control creates its own window inside it. Window life and object life are
// separate: a window can be destroyed and created again on the same object.
struct IControlWindow : plat::IUnknown {
    virtual HRESULT CreateControlWindow(void* parent_widget, I4 x, I4 y, I4 width, I4 height) = 0;
    virtual HRESULT DestroyControlWindow() = 0;
    // The control's window (a QWidget*), null while there is none.
    virtual HRESULT GetControlWindow(void** widget) = 0;
};

inline constexpr plat::IID IID_IControlWindow = plat::make_guid("{8BCEE799-0DE8-4F03-9341-B227926BDA69}");

} // namespace nivora
