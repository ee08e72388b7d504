/*
 * Builds the one-field password prompt by hand, moves the request text and the edit down and hides
 * the second row; when OK is pressed it compares the typed text with the stored value. Ask runs
 * the prompt modally and maps the dialog's end, together with m_result, to Cancelled, Refused or
 * Accepted.
 */
#include "password.h"

#include "viewer/dlg_progress.h"
#include "viewer/model_names.h"
#include "viewer/ui_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// OnInitDialog runs inside the constructor, so each prompt reads the stored password once, when it
// is built.
CPassword::CPassword(setup::PasswordFile password_file, QWidget* parent)
    : QDialog(parent), m_file(std::move(password_file)) {
    use_dialog_font(*this);
    setObjectName(QString::number(kTemplateId));
    resize(dialog_units_x(297), dialog_units_y(130));
    OnInitDialog();
}

void CPassword::OnInitDialog() {
    auto place = [this](QWidget* w, int id, int x, int y, int width, int height) {
        w->setObjectName(QString::number(id));
        w->setGeometry(dialog_rect(x, y, width, height));
    };
    m_request = new QLabel(this);
    place(m_request, kRequestText, 55, 16, 188, 19);
    m_request->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_edit = new QLineEdit(this);
    place(m_edit, kPasswordEdit, 87, 33, 125, 15);
    auto* second_text = new QLabel(this);
    place(second_text, kSecondText, 56, 60, 188, 19);
    m_second = new QLineEdit(this);
    place(m_second, kSecondEdit, 88, 78, 125, 15);
    auto* ok = new QPushButton(this);
    place(ok, 1, 181, 109, 50, 14);
    ok->setDefault(true);
    auto* cancel = new QPushButton(this);
    place(cancel, 2, 240, 109, 50, 14);
    connect(ok, &QPushButton::clicked, this, &CPassword::accept);
    connect(cancel, &QPushButton::clicked, this, &CPassword::reject);

    // Read each time the prompt opens, so a password saved a moment ago is the one asked for.
    m_stored = m_file.Read("PASSWORDSTR");
    m_result = 0;
    setWindowTitle(QString::fromStdString(kModelName));

    // With the second row hidden, the request text moves down 30 and grows by 10, and the edit
    // moves down 40.
    m_request->setGeometry(m_request->geometry().adjusted(0, 30, 0, 40));
    m_edit->move(m_edit->pos() + QPoint(0, 40));
    second_text->hide();
    m_second->hide();

    m_request->setText(language_qtext("IDS_NOTIFY_PASSWORD_REQUIREMENT"));
    ok->setText(language_qtext("IDS_CAPTION_OK"));
    cancel->setText(language_qtext("IDS_CAPTION_CANCEL"));
    for (QLineEdit* e : {m_edit, m_second}) {
        e->setEchoMode(QLineEdit::Password);
    }
    // At most six characters can be typed.
    m_edit->setMaxLength(kMaxPasswordChars);
    m_edit->setFocus();
}

void CPassword::accept() {
    const std::string typed = m_edit->text().toStdString();
    // password_matches handles both the hashed form and a plain stored value; a mismatch still
    // closes the dialog as accepted, with m_result 0.
    m_result = setup::password_matches(m_stored, typed) ? 1 : 0;
    QDialog::accept();
}

void CPassword::reject() {
    m_result = 0;
    QDialog::reject();
}

setup::PromptAnswer CPassword::Ask(const setup::PasswordFile& password_file, QWidget* parent) {
    CPassword prompt(password_file, parent);
    // Escape, Cancel or the close box end with Rejected, which is Cancelled; OK with a wrong
    // password is Refused.
    if (prompt.exec() != QDialog::Accepted)
        return setup::PromptAnswer::Cancelled;
    return prompt.Result() == 1 ? setup::PromptAnswer::Accepted : setup::PromptAnswer::Refused;
}
