/*
 * Gives every settings page its card root, its template size converted from dialog units, and a
 * white background. The controls are built only on the first EnsureCreated call, through the
 * subclass's OnInitDialog. Place names each control by its template id, which Item finds again.
 */
#include "setup_property_page.h"

#include "viewer/dlg_progress.h"
#include "viewer/ui_helpers.h"

#include <QPainter>

SetupPropertyPage::SetupPropertyPage(std::filesystem::path card_root, int template_id, int width_du,
                                     int height_du, QWidget* parent)
    : QWidget(parent), m_cardRoot(std::move(card_root)), m_templateId(template_id),
      m_templateSize(dialog_units_x(width_du), dialog_units_y(height_du)) {
    use_dialog_font(*this);
    setObjectName(QString::number(template_id));
    resize(m_templateSize);
}

void SetupPropertyPage::EnsureCreated() {
    if (m_created)
        return;
    // Set before OnInitDialog runs, so a nested call cannot build the controls twice and IsCreated
    // is already true during the build.
    m_created = true;
    OnInitDialog();
}

void SetupPropertyPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
}

void SetupPropertyPage::Name(QWidget* w, int id) {
    // The id as the object name is what Item's findChild looks up.
    w->setObjectName(QString::number(id));
}

void SetupPropertyPage::SetRect(QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(dialog_rect(x, y, width, height));
}
