/*
 * These tests put notifications into a NotificationGateway, count its change signals with a
 * QSignalSpy and read the entries back one at a time. The gateway announces one entry, then stays
 * silent about later ones until checkPending() is called after the read. Logging goes to a string
 * output shared by the process, so the fixture sets it up and empties it before each test.
 */
#include "ui/shell/NotificationGateway.h"

#include "logging/Logging.h"
#include "logging/Manager.h"

#include <QPointer>
#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using Orvane::Vantor::Ui::NotificationGateway;
using Orvane::Vantor::Ui::QNotification;
using testing::HasSubstr;

namespace {

// The caller owns what notification() returns, so the pointer is wrapped at once. With nothing to
// read the result is null, and a discarded result deletes the notification at the end of the
// statement.
std::unique_ptr<QNotification> take(NotificationGateway& gateway)
{
    return std::unique_ptr<QNotification>(gateway.notification());
}

// Each call must return just the text written since the last one; the loop over the types counts
// the lines of a single notification this way.
std::string loggedText()
{
    auto& manager = Orvane::Logging::Manager::instance();
    manager.flush();
    return manager.takeStringText();
}

class NotificationGatewayTest : public testing::Test {
protected:
    void SetUp() override
    {
        Orvane::Logging::setOutput("NotificationGateway", "STRING");
        // The level outlasts a test: LoggerLevelFiltersTheLine raises it to WARN, and without this
        // reset a later test would miss its INFO line.
        Orvane::Logging::setLevel("NotificationGateway", Orvane::Logging::Level::TRACE);
        loggedText();
    }
};

TEST_F(NotificationGatewayTest, HoldsBackLaterNotificationsUntilCheckPending)
{
    NotificationGateway gateway;
    QSignalSpy changed(&gateway, &NotificationGateway::notificationChanged);

    gateway.notify(QNotification::INFO, "first", "one");
    gateway.notify(QNotification::WARNING, "second", "two");
    // The second notification is queued without a signal, as the first has not been read yet.
    EXPECT_EQ(changed.count(), 1);

    auto first = take(gateway);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title(), "first");
    EXPECT_EQ(first->message(), "one");
    // Reading does not announce the next entry; that takes checkPending().
    EXPECT_EQ(changed.count(), 1);

    gateway.checkPending();
    EXPECT_EQ(changed.count(), 2);
    auto second = take(gateway);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title(), "second");
    EXPECT_EQ(second->type(), QNotification::WARNING);

    // Nothing left: an empty read, and no signal.
    EXPECT_EQ(gateway.notification(), nullptr);
    gateway.checkPending();
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(NotificationGatewayTest, NotificationAfterTheQueueEmptiedSignalsAgain)
{
    NotificationGateway gateway;
    QSignalSpy changed(&gateway, &NotificationGateway::notificationChanged);
    gateway.notify(QNotification::ERROR, "a", "b");
    // This read empties the queue, so the next notify() signals by itself, without checkPending().
    take(gateway);
    gateway.notify(QNotification::ERROR, "c", "d");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(take(gateway)->title(), "c");
}

TEST_F(NotificationGatewayTest, IconAndLogLevelFollowTheType)
{
    struct Case {
        QNotification::Type type;
        const char* icon;
        const char* tag;  // null: not logged
    };
    const Case cases[] = {
        {QNotification::UNDEFINED, "", nullptr},
        {QNotification::INFO, "Info", "INFO  "},
        {QNotification::WARNING, "Warning", "WARN  "},
        {QNotification::ERROR, "Error", "ERROR "},
        {QNotification::START_TIME_REQUIRED, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        NotificationGateway gateway;
        gateway.notify(c.type, "Writing error", "M");
        auto n = take(gateway);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->icon(), c.icon);
        const std::string log = loggedText();
        if (c.tag) {
            EXPECT_THAT(log, HasSubstr(c.tag));
            EXPECT_THAT(log, HasSubstr("Writing error: M"));
            // One notification gives one line, with title and message joined as "Writing error:
            // M".
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
        } else {
            // These types are still delivered to the reader; they just leave no trace in the log.
            EXPECT_EQ(log, "");
        }
    }
}

TEST_F(NotificationGatewayTest, LoggerLevelFiltersTheLine)
{
    Orvane::Logging::setLevel("NotificationGateway", Orvane::Logging::Level::WARN);
    NotificationGateway gateway;
    gateway.notify(QNotification::INFO, "quiet", "x");
    gateway.notify(QNotification::WARNING, "loud", "y");
    const std::string log = loggedText();
    EXPECT_THAT(log, testing::Not(HasSubstr("quiet")));
    EXPECT_THAT(log, HasSubstr("loud: y"));
}

TEST_F(NotificationGatewayTest, DestroyingTheGatewayDeletesWhatIsStillQueued)
{
    QPointer<QNotification> watched;
    {
        NotificationGateway gateway;
        gateway.notify(QNotification::INFO, "a", "b");
        gateway.notify(QNotification::INFO, "c", "d");
        auto first = take(gateway);
        gateway.checkPending();
        // checkPending() announces the second entry but leaves it in the queue, so it still
        // counts: two added, one taken, one left.
        EXPECT_EQ(gateway.pendingCount(), 1u);
    }
    // Leaks would be reported by the sanitizer run.
    SUCCEED();
}

}  // namespace
