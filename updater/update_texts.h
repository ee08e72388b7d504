#pragma once
// Texts of the update checker that the language file may lack (it comes from the viewer and may
// be older): the language file's text when it has the key, else the English one given here.

#include <QString>

struct UpdateText {
    const char* key;
    const char* english;
};

inline constexpr UpdateText kTextStopping{"IDS_CAPTION_UPDATE_STOPPING", "Stopping the download..."};
inline constexpr UpdateText kTextStopped{"IDS_CAPTION_UPDATE_STOPPED", "The download was stopped."};
// %1: the floor, such as "1 KiB"; %2: seconds.
inline constexpr UpdateText kTextStalled{"IDS_CAPTION_UPDATE_ERROR_STALLED",
                                         "The download was too slow (under %1 a second for %2 seconds) "
                                         "and was stopped."};
// %1: the server's status code.
inline constexpr UpdateText kTextNoFileInAnswer{"IDS_CAPTION_UPDATE_ERROR_NO_FILE",
                                                "The server's answer (status %1) holds no file."};
// %1: the encoding, such as "gzip".
inline constexpr UpdateText kTextEncodedBody{
    "IDS_CAPTION_UPDATE_ERROR_ENCODED", "The server sent the file encoded (%1), not as the file itself."};
inline constexpr UpdateText kTextEmptyFile{"IDS_CAPTION_UPDATE_ERROR_EMPTY_FILE",
                                           "The server sent an empty file."};
inline constexpr UpdateText kTextWrongSize{"IDS_CAPTION_UPDATE_ERROR_WRONG_SIZE",
                                           "The file is not the size the update information gives."};

QString update_text(const UpdateText& text);
