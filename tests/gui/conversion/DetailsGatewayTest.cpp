// Detail rows of masters, clips and silences, and the bed list's show-all action.

#include <QCoreApplication>
#include <QSignalSpy>

#include "GatewayFixture.h"

namespace gatewaytest {
namespace {

// Checks the detail rows a DetailsGateway builds for a master, a clip or a silence, and the action
// row that expands a long bed list. A test hands the gateway a Master or Clip, then reads the rows
// back through its vectors or through the list model over them. Rows are looked up by field key
// rather than by position where order is not the point. The gateway is a fixture member, so each
// test starts with an empty one, while repeated calls within a test also check that old rows are
// replaced.
class DetailsTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // An action row has an empty field, so it is listed by its action in brackets, such as
    // "[action:show_all_beds]". One list comparison then checks the order of both kinds of row.
    static QStringList fields(const QVector<Detail>& rows)
    {
        QStringList out;
        for (const Detail& d : rows) {
            out << (d.field.isEmpty() ? "[" + d.action + "]" : d.field);
        }
        return out;
    }

    // Returns the first match. "(absent)" tells a missing row apart from a row whose value is
    // empty.
    static QString value(const QVector<Detail>& rows, const QString& field)
    {
        for (const Detail& d : rows) {
            if (d.field == field) {
                return d.value;
            }
        }
        return "(absent)";
    }

    // Replaces the single 7.1 bed from makeMaster with numbered 5.1 beds; a count of 0 leaves the
    // list empty. The bed count is narrowed to 8 bits, so the argument must stay within 255.
    static Master withBeds(int count)
    {
        Master m = makeMaster(".tavrel", 0, 10 * second, -1);
        m.beds.clear();
        for (int i = 1; i <= count; ++i) {
            m.beds << QString("Bed #%1 (5.1)").arg(i);
        }
        m.bedCount = static_cast<quint8>(count);
        return m;
    }

    DetailsGateway gateway;
};

TEST_F(DetailsTest, ConversionFormLeavesOutTheFormatRows)
{
    QSignalSpy info(&gateway, &DetailsGateway::infoChanged);
    // Start and FFOA are absolute positions in samples: 3601 * 48000 is one second after the
    // one-hour start and shows as 01:00:01:00, not as an offset of one second.
    gateway.showConversionMasterDetails(makeMaster(".tavrel", 3600 * second, 10 * second, 3601 * second));
    EXPECT_GE(info.count(), 1);
    EXPECT_EQ(gateway.name(), "a.tavrel");
    const QVector<Detail>& rows = gateway.masterRows();
    EXPECT_EQ(fields(rows), (QStringList{"field:path", "field:bit_depth", "field:duration", "field:start_time",
                                         "field:ffoa", "field:channels", "field:objects", "field:beds",
                                         "field:bed_config", "field:created_with"}));
    EXPECT_EQ(value(rows, "field:path"), "/masters/a.tavrel");
    EXPECT_EQ(value(rows, "field:bit_depth"), "24 bit");
    EXPECT_EQ(value(rows, "field:duration"), "00:00:10:00");
    EXPECT_EQ(value(rows, "field:start_time"), "01:00:00:00");
    EXPECT_EQ(value(rows, "field:ffoa"), "01:00:01:00");
    EXPECT_EQ(value(rows, "field:channels"), "10");
    EXPECT_EQ(value(rows, "field:objects"), "2");
    EXPECT_EQ(value(rows, "field:beds"), "1");
    EXPECT_EQ(value(rows, "field:bed_config"), "Bed #1 (7.1)");
    EXPECT_EQ(value(rows, "field:created_with"), "Tool (1.2.3)");
    EXPECT_EQ(gateway.masterDetails()->rowCount(), rows.size());
}

TEST_F(DetailsTest, CompositionFormShowsTheFormat)
{
    struct Case {
        double rate;
        const char* shown;
    };
    // A whole number of kilohertz is shown without decimals, while 44100 / 1000 keeps its fraction
    // as 44.1.
    const Case cases[] = {{48000.0, "48 units:khz"}, {96000.0, "96 units:khz"}, {44100.0, "44.1 units:khz"}};
    for (const Case& c : cases) {
        Master m = makeMaster(".rpl", 0, 10 * second, -1, FrameRate::Rate29_97DF);
        m.sampleRate = c.rate;
        gateway.showCompositionMasterDetails(m);
        const QVector<Detail>& rows = gateway.masterRows();
        // Only the first four rows are compared, since this is where the type, frame rate and
        // sample rate rows are added; the conversion form goes from the path straight to the bit
        // depth.
        EXPECT_EQ(fields(rows).mid(0, 4), (QStringList{"field:path", "field:type", "field:fps", "field:sample_rate"}));
        EXPECT_EQ(value(rows, "field:type"), ".rpl");
        EXPECT_EQ(value(rows, "field:fps"), "29.97 fps DF");
        EXPECT_EQ(value(rows, "field:sample_rate"), c.shown);
        // The FFOA of -1 means there is none and gives dashes; the semicolon before the frames
        // comes from the drop-frame rate.
        EXPECT_EQ(value(rows, "field:ffoa"), "--:--:--;--");
    }
}

TEST_F(DetailsTest, OptionalRows)
{
    // The language row belongs to IMF IAB masters (their type text as the delegate names it,
    // here without a translation loaded).
    Master m = makeMaster("IMF IAB", 0, 10 * second, -1);
    gateway.showConversionMasterDetails(m);
    EXPECT_EQ(value(gateway.masterRows(), "field:language"), "value:undefined_language");
    m.spokenLanguage = "French";
    gateway.showConversionMasterDetails(m);
    EXPECT_EQ(value(gateway.masterRows(), "field:language"), "French");
    // The same gateway showed a language just before, so this also proves that the row does not
    // survive from the previous master.
    gateway.showConversionMasterDetails(makeMaster(".tavrel", 0, 10 * second, -1));
    EXPECT_EQ(value(gateway.masterRows(), "field:language"), "(absent)");

    m = makeMaster(".tavrel", 0, 10 * second, -1);
    // The tool's version is still set here, yet without a tool name the row shows only the
    // placeholder.
    m.createdWith.clear();
    gateway.showConversionMasterDetails(m);
    EXPECT_EQ(value(gateway.masterRows(), "field:created_with"), "---");

    // While a master is loading its other values are not shown, even though this one has them
    // filled in.
    m.loading = true;
    gateway.showCompositionMasterDetails(m);
    EXPECT_EQ(fields(gateway.masterRows()), QStringList{"field:path"});
}

TEST_F(DetailsTest, BedListShowsFiveAndAnActionForMore)
{
    struct Case {
        int beds;
        bool action;
    };
    // Five and six beds sit on either side of the limit; with none the row is still there, with an
    // empty value.
    const Case cases[] = {{0, false}, {5, false}, {6, true}, {9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beds);
        gateway.showConversionMasterDetails(withBeds(c.beds));
        const QVector<Detail>& rows = gateway.masterRows();
        const int config = fields(rows).indexOf("field:bed_config");
        // The index is used directly below, so the test has to stop here if the row is missing.
        ASSERT_GE(config, 0);
        const QStringList all = withBeds(c.beds).beds;
        EXPECT_EQ(rows[config].value, all.mid(0, 5).join('\n'));
        EXPECT_EQ(rows[config].valueAlt, c.action ? all.join('\n') : QString());
        // The row after the bed configuration is the action when there are more than five beds.
        // Otherwise the list goes straight on to the creating tool.
        EXPECT_EQ(rows[config + 1].action, c.action ? "action:show_all_beds" : "");
        EXPECT_EQ(rows[config + 1].field, c.action ? "" : "field:created_with");
    }
}

TEST_F(DetailsTest, ActionTogglesTheFullBedList)
{
    gateway.showConversionMasterDetails(withBeds(6));
    const int action = fields(gateway.masterRows()).indexOf("[action:show_all_beds]");
    // The bed row is read at action - 1, so the action must not be the first row.
    ASSERT_GT(action, 0);
    QSignalSpy changed(gateway.masterDetails(), &QAbstractItemModel::dataChanged);
    QSignalSpy animate(&gateway, &DetailsGateway::animateEnabledChanged);

    // A click flips the bed row to its alternative text and renames the action. Both rows are
    // reported in one dataChanged range, from action - 1 to action.
    gateway.handleActionClicked(action);
    EXPECT_TRUE(gateway.masterRows()[action - 1].showAlt);
    EXPECT_EQ(gateway.masterRows()[action].action, "action:show_less_beds");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), action - 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), action);
    EXPECT_TRUE(gateway.animateEnabled());
    // The animation covers this height change only.
    QCoreApplication::processEvents();
    // The flag is still set when the click returns and falls once pending events have run, which
    // makes two change signals for one click.
    EXPECT_FALSE(gateway.animateEnabled());
    EXPECT_EQ(animate.count(), 2);

    gateway.handleActionClicked(action);
    EXPECT_FALSE(gateway.masterRows()[action - 1].showAlt);
    EXPECT_EQ(gateway.masterRows()[action].action, "action:show_all_beds");
    EXPECT_EQ(changed.count(), 2);
    // Rows outside the list change nothing.
    gateway.handleActionClicked(0);
    // Row 0 exists but carries no action, and size() is one past the last row; neither may emit
    // dataChanged.
    gateway.handleActionClicked(gateway.masterRows().size());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(DetailsTest, ClipRowsComeAboveTheMasterRows)
{
    // The clip covers seconds 2 to 5 of a ten-second master, so its duration is 3 seconds, not the
    // master's 10.
    Clip clip(makeMaster(".tavrel", 0, 10 * second, -1), 2 * second, 5 * second);
    gateway.buildClipDetails(clip);
    EXPECT_TRUE(gateway.clipShown());
    EXPECT_FALSE(gateway.masterShown());
    EXPECT_EQ(fields(gateway.clipRows()), (QStringList{"field:clip_start", "field:clip_end", "field:clip_duration"}));
    EXPECT_EQ(value(gateway.clipRows(), "field:clip_start"), "00:00:02:00");
    EXPECT_EQ(value(gateway.clipRows(), "field:clip_end"), "00:00:05:00");
    EXPECT_EQ(value(gateway.clipRows(), "field:clip_duration"), "00:00:03:00");
    EXPECT_EQ(value(gateway.masterRows(), "field:type"), ".tavrel");
    EXPECT_EQ(gateway.name(), "a.tavrel");

    Clip silence(Master(48000.0, FrameRate::Rate25), 0, 3 * second);
    ASSERT_TRUE(silence.isSilence);
    // The same gateway still holds the previous clip, so the empty name and rows show that a
    // silence clears them and leaves only its length.
    gateway.buildClipDetails(silence);
    EXPECT_EQ(gateway.silenceLength(), "00:00:03:00");
    EXPECT_TRUE(gateway.name().isEmpty());
    EXPECT_TRUE(gateway.clipRows().isEmpty());
    EXPECT_TRUE(gateway.masterRows().isEmpty());

    Master loading = makeMaster(".tavrel", 0, 10 * second, -1);
    loading.loading = true;
    // A clip of a loading master gets no clip rows at all, and the length of the silence shown
    // before must be gone.
    gateway.buildClipDetails(Clip(loading));
    EXPECT_TRUE(gateway.clipRows().isEmpty());
    EXPECT_EQ(fields(gateway.masterRows()), QStringList{"field:path"});
    EXPECT_TRUE(gateway.silenceLength().isEmpty());
}

TEST_F(DetailsTest, ClearingOnlyTouchesWhatIsShown)
{
    gateway.showConversionMasterDetails(makeMaster(".tavrel", 0, 10 * second, -1));
    // No clip is shown at this point, so clearing the clip must leave the master's rows alone.
    gateway.clearClipDetails();
    EXPECT_FALSE(gateway.masterRows().isEmpty());
    // The string form finds the signal by name at run time, so it needs no declaration on the
    // model type returned here.
    QSignalSpy count(gateway.masterDetails(), SIGNAL(countChanged()));
    gateway.clearMasterDetails();
    EXPECT_TRUE(gateway.masterRows().isEmpty());
    EXPECT_TRUE(gateway.name().isEmpty());
    EXPECT_FALSE(gateway.masterShown());
    EXPECT_EQ(count.count(), 1);
}

TEST_F(DetailsTest, RolesAnswerTheRowMembers)
{
    gateway.showConversionMasterDetails(withBeds(6));
    QAbstractListModel* model = gateway.masterDetails();
    const QHash<int, QByteArray> roles = model->roleNames();
    // The numbers start at Qt::UserRole + 1, which is 257, and follow the order of the names
    // below.
    EXPECT_EQ(roles.value(257), "field");
    EXPECT_EQ(roles.value(258), "value");
    EXPECT_EQ(roles.value(259), "valueAlt");
    EXPECT_EQ(roles.value(260), "action");
    EXPECT_EQ(roles.value(261), "showAlt");
    EXPECT_EQ(roles.size(), 5);
    const QModelIndex first = model->index(0);
    EXPECT_EQ(model->data(first, 257).toString(), "field:path");
    EXPECT_EQ(model->data(first, 258).toString(), "/masters/a.tavrel");
    EXPECT_EQ(model->data(first, 261).toBool(), false);
    // An unknown role, a standard Qt role and an index past the last row each give an invalid
    // QVariant.
    EXPECT_FALSE(model->data(first, 262).isValid());
    EXPECT_FALSE(model->data(first, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model->data(model->index(model->rowCount()), 257).isValid());
}

}  // namespace
}  // namespace gatewaytest
