// CPassword: the small modal prompt that asks for the viewer password before the mosaic password
// may be switched off or saved. It ends with Accepted (OK, the result flag telling whether the
// typed text matched) or Rejected (Cancel, Escape, close box; flag 0).
#pragma once

#include "password_file.h"

#include <QDialog>

class QLabel;
class QLineEdit;

class CPassword : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 399;
    static constexpr int kRequestText = 1221, kPasswordEdit = 1222, kSecondText = 1228, kSecondEdit = 1227;
    static constexpr int kMaxPasswordChars = 6;

    // password_file: the file whose SYSTEM PASSWORDSTR is asked for (read when the prompt opens).
    explicit CPassword(setup::PasswordFile password_file, QWidget* parent = nullptr);

    // 1 when OK was pressed with the stored viewer password, otherwise 0.
    int Result() const { return m_result; }
    QLineEdit* PasswordEdit() const { return m_edit; }

    // Runs the prompt modally and maps its end to the page's three cases.
    static setup::PromptAnswer Ask(const setup::PasswordFile& password_file, QWidget* parent);

public slots:
    void accept() override; // OnOK
    void reject() override; // OnCancel

private:
    void OnInitDialog();

    setup::PasswordFile m_file;
    // The stored value (hash form, or a plain one of an earlier version); never shown.
    std::string m_stored;
    QLabel* m_request = nullptr;
    QLineEdit* m_edit = nullptr;
    QLineEdit* m_second = nullptr;
    int m_result = 0;
};
