#include "ui/shell/WindowKeeper.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace Orvane::Vantor::Ui {

QRect fittedGeometry(const QRect& client, const QMargins& frame, const QRect& available, const QSize& minimum)
{
    const int width = std::max(minimum.width(), std::min(client.width(), available.width() - frame.left() - frame.right()));
    const int height =
        std::max(minimum.height(), std::min(client.height(), available.height() - frame.top() - frame.bottom()));
    // Right and bottom edges first, so that a window larger than the area keeps its top left
    // corner (and its title bar) on the screen.
    int x = std::min(client.x(), available.x() + available.width() - frame.right() - width);
    int y = std::min(client.y(), available.y() + available.height() - frame.bottom() - height);
    x = std::max(x, available.x() + frame.left());
    y = std::max(y, available.y() + frame.top());
    return QRect(x, y, width, height);
}

namespace {

// A window of its own that takes the keyboard: a dialog, a file chooser, a message. Menus,
// completion lists and tool tips close by themselves and hand the keyboard back on their own.
bool isDialogWindow(const QWindow* window, const QWindow* main)
{
    if (!window || window == main || !window->isTopLevel())
        return false;
    switch (window->type()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
    case Qt::SubWindow:
    case Qt::ForeignWindow:
    case Qt::CoverWindow:
        return false;
    default:
        return true;
    }
}

}  // namespace

WindowKeeper::WindowKeeper(QWindow* mainWindow, QObject* parent) : QObject(parent), main_(mainWindow)
{
    QCoreApplication::instance()->installEventFilter(this);
}

WindowKeeper::~WindowKeeper()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool WindowKeeper::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Expose && type != QEvent::Move &&
        type != QEvent::Resize)
        return false;
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window)
        return false;
    if (window == main_) {
        if (type != QEvent::Show && type != QEvent::Hide)
            fitMainWindow();
        return false;
    }
    if ((type == QEvent::Show || type == QEvent::Hide) && isDialogWindow(window, main_)) {
        dialogs_.removeAll(window);
        if (type == QEvent::Show) {
            dialogs_.append(window);
            // A message of the program's own belongs to the main window and shows over its
            // middle, not wherever the screen starts (there is no window manager to place it).
            if (main_ && !window->transientParent()) {
                window->setTransientParent(main_);
                QRect placed = window->geometry();
                placed.moveCenter(main_->geometry().center());
                window->setPosition(placed.topLeft());
            }
        }
        // After the event: a window being hidden is still visible while it is told so.
        if (!activationQueued_) {
            activationQueued_ = true;
            QTimer::singleShot(0, this, &WindowKeeper::activateTopWindow);
        }
    }
    return false;
}

void WindowKeeper::activateTopWindow()
{
    activationQueued_ = false;
    dialogs_.erase(std::remove_if(dialogs_.begin(), dialogs_.end(),
                                  [](const QPointer<QWindow>& w) { return w.isNull() || !w->isVisible(); }),
                   dialogs_.end());
    QWindow* target = QGuiApplication::modalWindow();
    if (!target || !target->isVisible())
        target = dialogs_.isEmpty() ? main_.data() : dialogs_.last().data();
    if (target && target->isVisible() && QGuiApplication::focusWindow() != target)
        target->requestActivate();
}

void WindowKeeper::fitMainWindow()
{
    if (!main_ || !main_->isVisible() || !main_->screen() || main_->visibility() != QWindow::Windowed)
        return;
    // Once at the first show, and again whenever the frame changes (a window manager frames the
    // window some time after it is shown); a window the user moved later stays where it is.
    const QMargins frame = main_->frameMargins();
    if (fitted_ && frame == lastFrame_)
        return;
    if (!fitted_)
        designedMinimum_ = main_->minimumSize();
    fitted_ = true;
    lastFrame_ = frame;
    const QRect available = main_->screen()->availableGeometry();
    // A screen as large as the smallest window leaves no room for the frame around it: there the
    // window gives the frame its share of its smallest size, rather than put the frame off the
    // screen. A screen smaller still is not one the window is laid out for.
    QSize minimum = designedMinimum_;
    if (available.width() >= minimum.width())
        minimum.setWidth(std::min(minimum.width(), available.width() - frame.left() - frame.right()));
    if (available.height() >= minimum.height())
        minimum.setHeight(std::min(minimum.height(), available.height() - frame.top() - frame.bottom()));
    if (minimum != main_->minimumSize())
        main_->setMinimumSize(minimum);
    const QRect fitted = fittedGeometry(main_->geometry(), frame, available, minimum);
    if (fitted != main_->geometry())
        main_->setGeometry(fitted);
}

}  // namespace Orvane::Vantor::Ui
