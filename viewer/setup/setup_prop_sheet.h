// CSetupPropSheet: the tab sheet of the settings dialog. Its white tab strip switches between the
// pages, which are created at their first activation; the sheet paints itself white.
#pragma once

#include <QWidget>

#include <vector>

class SetupPropertyPage;

namespace skin {
class CWhiteTabCtrl;
}

class CSetupPropSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCaptionId = 145;
    static constexpr int kTabControlId = 0x3020;
    static constexpr int kBandStart = 278;
    // Where the pages sit inside the sheet, below the tab row.
    static constexpr int kPageX = 4;

    explicit CSetupPropSheet(QWidget* parent = nullptr);

    // Pages in tab order; the sheet does not own them until they are added here (Qt parent).
    void AddPage(SetupPropertyPage* page);
    // Binds the white tab strip, sets its band start and the language file's tab captions.
    void OnInitDialog();
    // Shows the page with that index, creating it on its first activation.
    void SetActivePage(int index);
    int ActiveIndex() const;

    int PageCount() const { return static_cast<int>(m_pages.size()); }
    SetupPropertyPage* Page(int index) const { return m_pages.at(static_cast<std::size_t>(index)); }
    skin::CWhiteTabCtrl* TabControl() const { return m_tabs; }
    // Moves and sizes the sheet and its tab strip at once (also before the sheet is shown).
    void Place(const QRect& rect);
    // Top of the pages inside the sheet.
    int PageTop() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void OnTabChanged(int index);
    void PlacePages();

    skin::CWhiteTabCtrl* m_tabs;
    std::vector<SetupPropertyPage*> m_pages;
    int m_current = -1;
};
