#include "updater/update_texts.h"

#include "viewer/ui_helpers.h"

QString update_text(const UpdateText& text) {
    QString found = language_qtext(text.key);
    return found == "N/A" ? QString::fromUtf8(text.english) : found;
}
