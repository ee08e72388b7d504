// ZenvoPlayer: the viewer's window for the player control. It creates the control by its class id
// inside itself and talks to it only through the dispatch interface (PlayerCalls). A left double
// click on the control is seen here before the control handles it, so that the main window can
// change the channel set before the control toggles between one tile and four.
#pragma once

#include "viewer/player_calls.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

namespace trevik {

class ZenvoPlayer : public QWidget, public PlayerCalls {
public:
    explicit ZenvoPlayer(QWidget* parent = nullptr);
    // The control window goes first, then the control object.
    ~ZenvoPlayer() override;

    static std::unique_ptr<ZenvoPlayer> CreateObject();

    // Places this window at rect of parent with the control id, and creates the control of the
    // player's class id inside it. False when the control could not be created; the window then
    // stays empty and every call does nothing.
    bool Create(const QRect& rect, QWidget* parent, int id);
    // The same with a control object the caller made.
    bool Create(plat::ComPtr<plat::IDispatch> control, const QRect& rect, QWidget* parent, int id);
    int GetDlgCtrlID() const { return m_id; }

    // Destroys the control's window (the control object stays until this window goes).
    void DestroyControlWindow();
    // The control's own window, null while there is none.
    QWidget* ControlWindow() const;

    // Called on a left double click on the control before the control sees it.
    void SetDoubleClickHandler(std::function<void()> handler) { m_onDoubleClick = std::move(handler); }

    // The event filter of the application: a left double click on the control or one of its
    // children first calls the double-click handler; the event then goes on to the control.
    bool PreTranslateMessage(QObject* receiver, QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_id = 0;
    std::function<void()> m_onDoubleClick;
    bool m_filtering = false;
};

} // namespace trevik
