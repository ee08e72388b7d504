/*
 * Turns update texts and outcomes into what the user reads: a text's key is looked up in the
 * language file, with its English kept as the fallback, and an outcome's code, plus its transfer
 * failure for redirects, picks one text whose %1 takes the detail.
 */
#include "updater/update_texts.h"

#include "viewer/ui_helpers.h"

QString update_text(const UpdateText& text) {
    QString found = language_qtext(text.key);
    // A lookup answering "N/A" counts as a key the language file lacks.
    return found == "N/A" ? QString::fromUtf8(text.english) : found;
}

QString update_reason_text(const UpdateOutcome& outcome) {
    using Failure = plat::HttpStream::Failure;
    const QString detail = QString::fromStdString(outcome.detail);
    switch (outcome.code) {
    case kUpdateWrongSize:
        // Without the server's lengths to name, no message at all.
        return detail.isEmpty() ? QString() : update_text(kTextUnclearLength).arg(detail);
    case kUpdateNoEndInAnswer:
        return update_text(kTextNoEndInAnswer);
    case kUpdateUntrusted:
        return update_text(kTextUntrustedServer).arg(detail);
    case kUpdateNotFollowed:
        switch (outcome.transfer_failure) {
        case Failure::RedirectNotHttps:
            return update_text(kTextRedirectNotHttps).arg(detail);
        case Failure::RedirectNotWeb:
            return update_text(kTextRedirectNotWeb).arg(detail);
        case Failure::TooManyRedirects:
            return update_text(kTextTooManyRedirects).arg(detail);
        case Failure::RedirectTooLarge:
            return update_text(kTextRedirectTooLarge);
        default:
            // Any other failure, RedirectRefused among them, gets the general redirect text.
            return update_text(kTextRedirectRefused).arg(detail);
        }
    default:
        return {};
    }
}
