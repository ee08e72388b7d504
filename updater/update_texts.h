#pragma once
// Texts of the update checker that the language file may lack (it comes from the viewer and may
// be older): the language file's text when it has the key, else the English one given here.

#include "updater/update_worker.h"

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

// %1: the lengths as the server sent them.
inline constexpr UpdateText kTextUnclearLength{"IDS_CAPTION_UPDATE_ERROR_UNCLEAR_SIZE",
                                               "The server's answer gives no single size for the file (%1)."};
inline constexpr UpdateText kTextNoEndInAnswer{
    "IDS_CAPTION_UPDATE_ERROR_NO_END",
    "The server's answer does not show where the file ends, so a broken connection could not be told "
    "from the whole file. Nothing was saved."};
// %1: the library's reason, such as "SSL certificate problem: certificate has expired".
inline constexpr UpdateText kTextUntrustedServer{"IDS_CAPTION_UPDATE_ERROR_UNTRUSTED",
                                                 "The update server's identity could not be verified (%1)."};
// %1: the address the server named.
inline constexpr UpdateText kTextRedirectNotHttps{
    "IDS_CAPTION_UPDATE_ERROR_REDIRECT_NOT_HTTPS",
    "The server sent the request on to an address that is not https, which is not followed (%1)."};
inline constexpr UpdateText kTextRedirectNotWeb{
    "IDS_CAPTION_UPDATE_ERROR_REDIRECT_NOT_WEB",
    "The server sent the request on to an address that is neither http nor https, which is not followed "
    "(%1)."};
// %1: the most redirects followed.
inline constexpr UpdateText kTextTooManyRedirects{
    "IDS_CAPTION_UPDATE_ERROR_REDIRECT_TOO_MANY",
    "The server sent the request on more than %1 times; it was not followed further."};
inline constexpr UpdateText kTextRedirectTooLarge{
    "IDS_CAPTION_UPDATE_ERROR_REDIRECT_TOO_LARGE",
    "The server sent the request on with an answer too large to read; it was not followed."};
// %1: the library's reason.
inline constexpr UpdateText kTextRedirectRefused{
    "IDS_CAPTION_UPDATE_ERROR_REDIRECT",
    "The server sent the request on to an address that could not be followed (%1)."};
// The file was renamed into place, but its folder's flush failed.
inline constexpr UpdateText kTextFirmwareNameNotFlushed{
    "IDS_CAPTION_UPDATE_ERROR_FIRMWARE_NOT_CONFIRMED",
    "The firmware was written, but the card did not confirm its name, so the firmware may not have reached "
    "the card. Leave the card in place and download the firmware again; remove the card only after the "
    "download has been reported complete."};
inline constexpr UpdateText kTextInstallerNameNotFlushed{
    "IDS_CAPTION_UPDATE_ERROR_INSTALLER_NOT_CONFIRMED",
    "The installer was written, but the disk did not confirm its name, so it may not have been saved. "
    "Please download it again."};

// Every text above, in the order the language file lists them.
inline constexpr UpdateText kUpdateTexts[] = {
    kTextStopping,
    kTextStopped,
    kTextStalled,
    kTextNoFileInAnswer,
    kTextEncodedBody,
    kTextEmptyFile,
    kTextWrongSize,
    kTextUnclearLength,
    kTextNoEndInAnswer,
    kTextUntrustedServer,
    kTextRedirectNotHttps,
    kTextRedirectNotWeb,
    kTextTooManyRedirects,
    kTextRedirectTooLarge,
    kTextRedirectRefused,
    kTextFirmwareNameNotFlushed,
    kTextInstallerNameNotFlushed,
};

QString update_text(const UpdateText& text);

// The message of a result whose reason lies in the server's answer and is named to the user (an
// answer without a known end, an unverified server, a refused redirect, lengths that disagree);
// empty for every other result.
QString update_reason_text(const UpdateOutcome& outcome);
