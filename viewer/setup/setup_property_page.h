// SetupPropertyPage: what the pages of the settings sheet share. A page is built with the card root,
// creates its controls from its template at its first activation and fills them there; it paints
// itself white.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <filesystem>

class SetupPropertyPage : public QWidget {
    Q_OBJECT
public:
    // width_du, height_du: the page template's size in dialog units.
    SetupPropertyPage(std::filesystem::path card_root, int template_id, int width_du, int height_du,
                      QWidget* parent = nullptr);

    // The first call creates the controls and runs OnInitDialog; later calls do nothing.
    void EnsureCreated();
    bool IsCreated() const { return m_created; }

    QSize TemplateSize() const { return m_templateSize; }
    const std::filesystem::path& CardRoot() const { return m_cardRoot; }

    // The control with that template id, or null.
    template <class W> W* Item(int id) const { return findChild<W*>(QString::number(id)); }

protected:
    virtual void OnInitDialog() = 0;
    void paintEvent(QPaintEvent* e) override;

    // Gives a new control its id and its template rectangle (dialog units).
    template <class W> W* Place(W* w, int id, int x, int y, int width, int height) {
        Name(w, id);
        SetRect(w, x, y, width, height);
        return w;
    }
    static void Name(QWidget* w, int id);
    static void SetRect(QWidget* w, int x, int y, int width, int height);

    std::filesystem::path m_cardRoot;

private:
    int m_templateId;
    QSize m_templateSize;
    bool m_created = false;
};
