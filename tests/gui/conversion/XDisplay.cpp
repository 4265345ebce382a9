/*
 * Runs a private Xvfb server as a child process and drives it over one Xlib connection. start()
 * must have returned true before the other calls, as they use that connection without checking it:
 * it spawns the server, reads the display number from a pipe, connects, checks for XTEST and, if
 * asked, starts openbox and waits until it manages the screen. After that, input goes out as XTEST
 * events, while focus, frames and pictures are read back from the server's window tree. Child
 * process ids are kept in start order so that the destructor can end them in reverse.
 */
#include "XDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; spawn() builds each child's environment
// from it.
extern char** environ;

namespace gatewaytest {

class XDisplay::Impl {
public:
    // The connection closes while its server still runs. The children then end in reverse order,
    // the window manager before the server it depends on, and each waitpid reaps its child before
    // the next is signalled.
    ~Impl()
    {
        if (display_)
            XCloseDisplay(display_);
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            kill(*it, SIGTERM);
            waitpid(*it, nullptr, 0);
        }
    }

    // Starts the server; false (with the reason in error()) when it cannot run here.
    bool start(const QSize& size, bool windowManager)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return failed("no pipe");
        // The server writes its display number to the pipe once it takes connections.
        const std::string screen = std::to_string(size.width()) + "x" + std::to_string(size.height()) + "x24";
        // The pipe is made without close-on-exec, so the server inherits the write end under this
        // same number and can be told it as text.
        const std::string fd = std::to_string(fds[1]);
        const pid_t server = spawn({"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                                   fds[0]);
        // With the parent's copy of the write end closed, the server holds the last one. If the
        // server dies early, the read below gets end of file instead of blocking forever.
        close(fds[1]);
        if (server <= 0) {
            close(fds[0]);
            return failed("Xvfb cannot be started");
        }
        std::string number;
        char c = 0;
        // Ends at the newline or at end of file, so "99" and a newline give ":99", while a server
        // that quits without writing leaves number empty.
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return failed("Xvfb gave no display");
        name_ = QString::fromStdString(":" + number);
        display_ = XOpenDisplay(name_.toLocal8Bit().constData());
        if (!display_)
            return failed("cannot open " + name_.toStdString());
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
            return failed("no XTEST");
        // This comes last because the manager is started on name_ and watched through display_.
        if (windowManager && !startWindowManager())
            return false;
        return true;
    }

    const QString& name() const { return name_; }
    const std::string& error() const { return error_; }

    // Presses a key with its modifiers ("ctrl+shift+e", "Escape", "Tab") and lets it go.
    bool key(const QString& combo)
    {
        // Every part is resolved before the first press, so an unknown name returns false without
        // leaving a modifier held down.
        std::vector<KeyCode> codes;
        for (const QString& part : combo.split('+')) {
            QString name = part;
            if (name == "ctrl")
                name = "Control_L";
            else if (name == "shift")
                name = "Shift_L";
            else if (name == "alt")
                name = "Alt_L";
            // X keysym names are case-sensitive, so only the three lower-case shorthands above are
            // translated: "ctrl+shift+e" becomes Control_L, Shift_L, e. Other parts must already
            // be X names, such as "Escape". An empty part finds no keysym and fails.
            const KeySym sym = XStringToKeysym(name.toLatin1().constData());
            const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
            if (code == 0)
                return false;
            codes.push_back(code);
        }
        // Pressed in the written order and released in reverse, so the modifiers surround the last
        // key: Control down, e down, e up, Control up.
        for (KeyCode code : codes)
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            XTestFakeKeyEvent(display_, *it, False, CurrentTime);
        // XSync sends the queued requests and waits until the server has handled them. The program
        // under test may still have the events ahead of it, so callers that need its reaction must
        // wait for that separately.
        XSync(display_, False);
        return true;
    }

    // Moves the pointer to a point of the screen and, with click, presses its first button there
    // and lets it go.
    bool point(const QPoint& at, bool click)
    {
        // Screen -1 stands for the screen the pointer is already on.
        XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
        if (click) {
            XTestFakeButtonEvent(display_, 1, True, CurrentTime);
            XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        }
        XSync(display_, False);
        return true;
    }

    // Types plain ASCII text, with Shift where the character needs it.
    bool type(const QString& text)
    {
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        for (QChar ch : text) {
            // For printable ASCII the X keysym has the same number as the character, so the cast
            // is enough: 'A' is 0x41 in both.
            const KeySym sym = static_cast<KeySym>(ch.unicode());
            const KeyCode code = XKeysymToKeycode(display_, sym);
            // Stops at the first character that no key gives; the characters before it have
            // already been requested.
            if (code == 0)
                return false;
            // 'a' and 'A' share one key whose first keysym is a, so 'a' is typed plain and 'A'
            // with Shift.
            const bool shifted = firstKeysym(code) != sym;
            if (shifted)
                XTestFakeKeyEvent(display_, shift, True, CurrentTime);
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
            if (shifted)
                XTestFakeKeyEvent(display_, shift, False, CurrentTime);
        }
        XSync(display_, False);
        return true;
    }

    // The title of the top-level window that has the keyboard; "" when none has it (the keys
    // then go to whatever lies under the pointer).
    QString focusTitle()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        // Where no window has it, the keyboard goes to whatever lies under the pointer.
        if (focus == None)
            return QStringLiteral("(no window)");
        if (focus == PointerRoot || focus == DefaultRootWindow(display_))
            return QStringLiteral("(the window under the pointer)");
        // The focus may sit on an unnamed inner window, so the walk goes up towards the root and
        // takes the first name it meets. It also ends when parentOf() returns 0.
        for (Window w = focus; w && w != DefaultRootWindow(display_); w = parentOf(w)) {
            const QString title = titleOf(w);
            if (!title.isNull())
                return title;
        }
        return QStringLiteral("(a window without a name)");
    }

    // Waits, at most the given time, until the window with the keyboard is (or, with "other",
    // is not) the one of that title.
    bool waitForFocus(const QString& title, bool other, int milliseconds)
    {
        // Looks every 20 milliseconds. A time of zero or less returns false without looking once.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            XSync(display_, False);
            const QString now = focusTitle();
            // With other, the bracketed answers of focusTitle() don't count, so the wait lasts
            // until a named window other than this one has the keyboard.
            if (other ? (!now.startsWith('(') && now != title) : now == title)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    // The outer rectangle of the top-level window of that title, frame included.
    QRect frameOf(const QString& title)
    {
        XSync(display_, False);
        // A window manager puts a program's window inside a frame window, which is then the root's
        // child. Each child of the root is therefore searched in depth for the title, but the
        // rectangle is taken from the child itself.
        const Window root = DefaultRootWindow(display_);
        Window rootReturn = 0, parent = 0;
        Window* kids = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, root, &rootReturn, &parent, &kids, &count))
            return QRect();
        QRect found;
        for (unsigned int i = 0; i < count && found.isNull(); ++i) {
            if (hasTitleInside(kids[i], title)) {
                XWindowAttributes a;
                // Windows that aren't shown are passed over and the search goes on to the next
                // child.
                if (XGetWindowAttributes(display_, kids[i], &a) && a.map_state == IsViewable)
                    found = QRect(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
            }
        }
        if (kids)
            XFree(kids);
        return found;
    }

    // The whole screen as the user sees it.
    QImage grab()
    {
        const Window root = DefaultRootWindow(display_);
        XWindowAttributes a;
        XGetWindowAttributes(display_, root, &a);
        XImage* image = XGetImage(display_, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!image)
            return QImage();
        QImage out(a.width, a.height, QImage::Format_RGB32);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                out.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u);
        XDestroyImage(image);
        return out;
    }

private:
    bool failed(const std::string& why)
    {
        error_ = why;
        return false;
    }

    // Returns the child's id, or 0 when it could not be started. A started child is recorded in
    // children_, which leaves ending it to the destructor. An empty display gives the child no
    // DISPLAY at all.
    pid_t spawn(const std::vector<std::string>& args, int closeInChild = -1, const QString& display = QString())
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (closeInChild >= 0)
            posix_spawn_file_actions_addclose(&actions, closeInChild);
        // The server's and the window manager's chatter stays out of the test's output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // These pointers refer into args, which lives until the spawn call has returned.
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            // The inherited DISPLAY is dropped so that a child can't reach the display the test
            // itself was started on.
            if (std::string(*e).rfind("DISPLAY=", 0) != 0)
                envText.push_back(*e);
        }
        if (!display.isEmpty())
            envText.push_back("DISPLAY=" + display.toStdString());
        // Pointers are taken only once envText is complete, since a later push_back could move its
        // strings and leave them dangling.
        std::vector<char*> env;
        for (std::string& e : envText)
            env.push_back(e.data());
        env.push_back(nullptr);
        pid_t pid = 0;
        const int r = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (r != 0)
            return 0;
        children_.push_back(pid);
        return pid;
    }

    // A window manager is running once it owns the screen's manager selection and has named
    // itself on the root window. Only looking, never taking the redirection for a probe: a manager
    // starting while a probe held it would find another manager there and quit.
    bool windowManagerRunning()
    {
        // The selection is named by screen number, WM_S0 for screen 0.
        const Atom selection = XInternAtom(display_, ("WM_S" + std::to_string(DefaultScreen(display_))).c_str(), False);
        if (XGetSelectionOwner(display_, selection) == None)
            return false;
        const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, AnyPropertyType,
                                              &type, &format, &items, &after, &data);
        if (data)
            XFree(data);
        // A missing property also reports Success, but with type None, so the status alone would
        // not tell.
        return status == Success && type != None && items > 0;
    }

    bool startWindowManager()
    {
        const pid_t manager = spawn({"openbox", "--sm-disable"}, -1, name_);
        if (manager <= 0)
            return failed("openbox cannot be started");
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            if (windowManagerRunning())
                return true;
            int status = 0;
            // WNOHANG keeps the loop polling. Once reaped, the id may be reused by the system, so
            // it leaves children_ before the destructor could signal a stranger.
            if (::waitpid(manager, &status, WNOHANG) == manager) {
                children_.erase(std::find(children_.begin(), children_.end(), manager));
                return failed("the window manager exited at its start");
            }
            QThread::msleep(20);
        }
        // After a timeout the manager stays in children_ and is ended with the others.
        return failed("the window manager did not start");
    }

    // The first keysym of a key is the one it gives without modifiers; type() compares against it
    // to decide on Shift.
    KeySym firstKeysym(KeyCode code)
    {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(display_, code, 1, &per);
        const KeySym first = syms && per > 0 ? syms[0] : NoSymbol;
        if (syms)
            XFree(syms);
        return first;
    }

    Window parentOf(Window w)
    {
        Window root = 0, parent = 0;
        Window* kids = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &kids, &count))
            return 0;
        // Xlib allocates the list of children even though only the parent is wanted here.
        if (kids)
            XFree(kids);
        return parent;
    }

    // A null string for a window without a name.
    QString titleOf(Window w)
    {
        char* name = nullptr;
        if (!XFetchName(display_, w, &name) || !name)
            return QString();
        const QString title = QString::fromUtf8(name);
        XFree(name);
        return title;
    }

    // Searches depth first, the window itself before its children, and stops at the first match.
    bool hasTitleInside(Window w, const QString& title)
    {
        if (titleOf(w) == title)
            return true;
        Window root = 0, parent = 0;
        Window* kids = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &kids, &count))
            return false;
        bool found = false;
        for (unsigned int i = 0; i < count && !found; ++i)
            found = hasTitleInside(kids[i], title);
        if (kids)
            XFree(kids);
        return found;
    }

    Display* display_ = nullptr;
    QString name_;
    std::string error_;
    // In start order, the server first; the destructor relies on this.
    std::vector<pid_t> children_;
};


XDisplay::XDisplay() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
XDisplay::~XDisplay() = default;
bool XDisplay::start(const QSize& size, bool windowManager) { return impl_->start(size, windowManager); }
const QString& XDisplay::name() const { return impl_->name(); }
const std::string& XDisplay::error() const { return impl_->error(); }
bool XDisplay::key(const QString& combo) { return impl_->key(combo); }
bool XDisplay::type(const QString& text) { return impl_->type(text); }
bool XDisplay::point(const QPoint& at, bool click) { return impl_->point(at, click); }
QString XDisplay::focusTitle() { return impl_->focusTitle(); }
bool XDisplay::waitForFocus(const QString& title, bool other, int milliseconds)
{
    return impl_->waitForFocus(title, other, milliseconds);
}
QRect XDisplay::frameOf(const QString& title) { return impl_->frameOf(title); }
QImage XDisplay::grab() { return impl_->grab(); }

}  // namespace gatewaytest
