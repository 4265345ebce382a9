// Keeps the main window usable from the keyboard and on the screen: a dialog window takes the
// keyboard when it shows, the window under it gets the keyboard back when it goes (without a
// window manager, or with a slow one, the keyboard would otherwise stay with no window), and the
// main window with its frame stays inside the screen's available area.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QVector>

class QWindow;

namespace Orvane::Vantor::Ui {

// Where a window of the given client geometry and frame goes so that the frame lies inside the
// available area: as large as it was, or smaller, never below its minimum size; moved no more
// than needed.
QRect fittedGeometry(const QRect& client, const QMargins& frame, const QRect& available, const QSize& minimum);

class WindowKeeper : public QObject {
    Q_OBJECT

public:
    explicit WindowKeeper(QWindow* mainWindow, QObject* parent = nullptr);
    ~WindowKeeper() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void activateTopWindow();
    void fitMainWindow();

    QPointer<QWindow> main_;
    // The dialog windows shown, in the order they were shown.
    QVector<QPointer<QWindow>> dialogs_;
    bool activationQueued_ = false;
    bool fitted_ = false;
    QMargins lastFrame_;
    // The window's own smallest size, before a small screen's frame took its share.
    QSize designedMinimum_;
};

}  // namespace Orvane::Vantor::Ui
