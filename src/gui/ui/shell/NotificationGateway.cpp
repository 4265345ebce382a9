/*
 * Keeps dialog messages in arrival order and hands them to QML one at a time. A post to an empty
 * queue signals notificationChanged; reading the property then removes the front entry, and
 * checkPending signals again while entries remain. Reading is therefore not repeatable: a second
 * read gives the next message, or null.
 */
#include "ui/shell/NotificationGateway.h"

#include "logging/Logger.h"

#include <QQmlEngine>

namespace Orvane::Vantor::Ui {

QNotification::QNotification(QObject* parent) : QObject(parent) {}

QNotification::QNotification(Type type, const QString& title, const QString& message)
    : type_(type), title_(title), message_(message)
{
}

QString QNotification::icon() const
{
    switch (type_) {
    case INFO:
        return QStringLiteral("Info");
    case WARNING:
        return QStringLiteral("Warning");
    case ERROR:
        return QStringLiteral("Error");
    default:
        return QString();
    }
}

NotificationGateway::NotificationGateway() : logger_(std::make_unique<Logging::Logger>("NotificationGateway")) {}

NotificationGateway::~NotificationGateway() = default;

void NotificationGateway::notify(int type, const QString& title, const QString& message)
{
    // Taken before the push, because afterwards the queue holds at least this entry and the first
    // post could not be told from later ones.
    const bool wasEmpty = pending_.empty();
    const auto kind = static_cast<QNotification::Type>(type);
    pending_.push_back(std::make_unique<QNotification>(kind, title, message));
    if (wasEmpty)
        emit notificationChanged();

    Logging::Level level;
    switch (kind) {
    case QNotification::INFO:
        level = Logging::Level::INFO;
        break;
    case QNotification::WARNING:
        level = Logging::Level::WARN;
        break;
    case QNotification::ERROR:
        level = Logging::Level::ERROR;
        break;
    default:
        // UNDEFINED, START_TIME_REQUIRED and unknown numbers stay queued but are not logged.
        return;
    }
    if (logger_->level() >= level)
        *logger_ << level << (title + QStringLiteral(": ") + message).toStdString() << Logging::End();
}

QNotification* NotificationGateway::notification()
{
    if (pending_.empty())
        return nullptr;
    QNotification* taken = pending_.front().release();
    pending_.pop_front();
    // The object has no parent and has left its unique_ptr, so the engine's garbage collector
    // takes over deleting it.
    QQmlEngine::setObjectOwnership(taken, QQmlEngine::JavaScriptOwnership);
    return taken;
}

void NotificationGateway::checkPending()
{
    if (!pending_.empty())
        emit notificationChanged();
}

}  // namespace Orvane::Vantor::Ui
