// A private X server for a window test: Xvfb at a chosen screen size, optionally with a window
// manager that frames the windows, real key presses through the XTEST extension (they go where
// the X server sends them, as a user's would), pictures of the whole screen and the frames of the
// program's windows. The X headers stay in the source file: their macros clash with Qt's and
// the test framework's names.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <string>

namespace gatewaytest {

class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Starts the server; false (with the reason in error()) when it cannot run here.
    bool start(const QSize& size, bool windowManager);
    // The display's name, ":N".
    const QString& name() const;
    const std::string& error() const;
    // Presses a key with its modifiers ("ctrl+shift+e", "Escape", "Tab") and lets it go.
    bool key(const QString& combo);
    // Types plain ASCII text, with Shift where the character needs it.
    bool type(const QString& text);
    // Moves the pointer to a point of the screen and, with click, clicks its first button there.
    bool point(const QPoint& at, bool click);
    // The title of the top-level window that has the keyboard, or in brackets where it is when
    // no named window has it.
    QString focusTitle();
    // Waits, at most the given time, until the window with the keyboard is (or, with other, is
    // not) the one of that title.
    bool waitForFocus(const QString& title, bool other, int milliseconds);
    // The outer rectangle of the top-level window of that title, frame included.
    QRect frameOf(const QString& title);
    // The whole screen as the user sees it.
    QImage grab();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gatewaytest
