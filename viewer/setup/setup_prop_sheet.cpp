#include "setup_prop_sheet.h"

#include "disk_mgr_prop_sheet.h"
#include "setup_property_page.h"
#include "viewer/ui_helpers.h"
#include "white_tab_ctrl.h"

#include <QPainter>
#include <QTabBar>

#include <algorithm>

CSetupPropSheet::CSetupPropSheet(QWidget* parent) : QWidget(parent), m_tabs(new skin::CWhiteTabCtrl(this)) {
    m_tabs->setObjectName(QString::number(kTabControlId));
    connect(m_tabs, &QTabWidget::currentChanged, this, &CSetupPropSheet::OnTabChanged);
}

void CSetupPropSheet::AddPage(SetupPropertyPage* page) {
    m_pages.push_back(page);
    page->setParent(m_tabs);
    page->hide();
    // The tab strip only switches captions; the pages are its children, placed by the sheet.
    const QSignalBlocker block(m_tabs);
    m_tabs->addTab(new QWidget, QString());
    PlacePages();
}

void CSetupPropSheet::OnInitDialog() {
    m_tabs->SetBandStart(kBandStart);
    const char* captions[] = {"IDS_CAPTION_SETUP_PAGE", "IDS_CAPTION_SETUP_ENVIRONMENT",
                              "IDS_CAPTION_SETUP_TIME", "IDS_CAPTION_SETUP_ABOUT"};
    for (int tab = 0; tab < 4 && tab < m_tabs->count(); ++tab)
        set_sheet_tab_text(*m_tabs, tab, language_qtext(captions[tab]));
}

int CSetupPropSheet::PageTop() const {
    return m_tabs->tabBar()->sizeHint().height() + 4;
}

void CSetupPropSheet::PlacePages() {
    // Every page gets the size of the largest template, as a property sheet sizes its pages, and
    // reaches to the frame's right side, so that no strip of the frame's own colour shows beside it.
    QSize size;
    for (SetupPropertyPage* p : m_pages)
        size = size.expandedTo(p->TemplateSize());
    size.setWidth(std::max(size.width(), m_tabs->PaneContents().right() + 1 - kPageX));
    for (SetupPropertyPage* p : m_pages)
        p->setGeometry(kPageX, PageTop(), size.width(), size.height());
}

void CSetupPropSheet::SetActivePage(int index) {
    if (index < 0 || index >= PageCount())
        return;
    if (m_tabs->currentIndex() != index)
        m_tabs->setCurrentIndex(index); // comes back through OnTabChanged
    else
        OnTabChanged(index);
}

int CSetupPropSheet::ActiveIndex() const {
    return m_current;
}

void CSetupPropSheet::OnTabChanged(int index) {
    if (index < 0 || index >= PageCount())
        return;
    if (m_current >= 0 && m_current != index)
        Page(m_current)->hide();
    m_current = index;
    SetupPropertyPage* page = Page(index);
    page->EnsureCreated();
    page->show();
    page->raise();
}

void CSetupPropSheet::Place(const QRect& rect) {
    setGeometry(rect);
    m_tabs->setGeometry(0, 0, rect.width(), rect.height());
    PlacePages();
}

void CSetupPropSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
}

void CSetupPropSheet::resizeEvent(QResizeEvent*) {
    m_tabs->setGeometry(rect());
}
