#pragma once
// The viewer's message boxes: the model name as title, and OK and Cancel carrying the language
// file's texts. Every box is built here with its buttons already relabelled, so nested boxes and
// boxes of other threads' requests get the same texts without any window hook.

#include <QMessageBox>
#include <QString>

#include <memory>

// A box ready to run: title, text, icon and buttons, OK relabelled with IDS_CAPTION_OK and Cancel
// with IDS_CAPTION_CANCEL (other buttons keep Qt's texts).
std::unique_ptr<QMessageBox> make_localized_message_box(const QString& text, QMessageBox::Icon icon,
                                                        QMessageBox::StandardButtons buttons,
                                                        QWidget* parent);

// Shows the box modally and returns the button pressed. Under TREVIK_TEST_LOG the box is logged,
// and a notice with OK alone is taken as read without being shown; a box that asks is shown.
QMessageBox::StandardButton message_box_localized(const QString& text,
                                                  QMessageBox::Icon icon = QMessageBox::NoIcon,
                                                  QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                  QWidget* parent = nullptr);

// The same with the texts taken from a language file held in memory (start-up, before the
// language file beside the program is written).
QMessageBox::StandardButton message_box_with_texts(const QString& text, QMessageBox::Icon icon,
                                                   QMessageBox::StandardButtons buttons,
                                                   const QString& ok_text, const QString& cancel_text,
                                                   QWidget* parent = nullptr);

// Start-up of the viewer and of the update checker: when the user has no folder of their own for
// the programs' files (settings, lock, downloads), says so in a box and returns true: the program
// then stops rather than use a folder other users share.
bool stop_without_user_folders();
