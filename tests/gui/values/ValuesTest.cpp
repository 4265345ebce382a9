/*
 * Checks the GUI's value layer against hand-written inputs: channel sets matched to beds, samples
 * aligned to frames, row models, the language filter, file formats, paths and timecode texts.
 * Several tests are tables walked by one loop. Masters come from one helper that feeds both the
 * clip and the list model checks, so a change to its fixed values moves expectations in both.
 * Signal counts are running totals within a test, so the order of calls there matters.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ui/values/BedTables.h"
#include "ui/values/LanguagesGateway.h"
#include "ui/values/ListModel.h"
#include "ui/values/Master.h"
#include "ui/values/Settings.h"

namespace {

using namespace Orvane::Vantor;
using namespace Orvane::Vantor::Ui;

TEST(BedTables, FindsTheConfigurationOfASetOfChannels)
{
    // The match is on the whole set, not on the nearest bed or the largest one contained in it.
    // The set with both Ls/Rs and Lss/Rss holds every channel of bed 2, yet gives -1.
    const std::vector<std::pair<std::set<int32_t>, int32_t>> cases = {
        {{ChannelL, ChannelR}, 0},
        {{ChannelL, ChannelR, ChannelC}, 1},
        {{ChannelL, ChannelR, ChannelC, ChannelLs, ChannelRs}, 2},
        {{ChannelL, ChannelR, ChannelC, ChannelLFE, ChannelLs, ChannelRs}, 3},
        {{ChannelL, ChannelR, ChannelC, ChannelLss, ChannelRss, ChannelLrs, ChannelRrs}, 4},
        {{ChannelL, ChannelR, ChannelC, ChannelLFE, ChannelLss, ChannelRss, ChannelLrs, ChannelRrs}, 5},
        {{ChannelL, ChannelR, ChannelC, ChannelLss, ChannelRss, ChannelLrs, ChannelRrs, ChannelLts, ChannelRts}, 6},
        {{ChannelL, ChannelR, ChannelC, ChannelLFE, ChannelLss, ChannelRss, ChannelLrs, ChannelRrs, ChannelLts,
          ChannelRts},
         7},
        {{ChannelL, ChannelR, ChannelC, ChannelLs, ChannelRs, ChannelLss, ChannelRss}, -1},
        {{}, -1},
        {{ChannelL}, -1},
        {{ChannelR, ChannelC}, -1},
    };
    for (const auto& [set, id] : cases)
        EXPECT_EQ(findBedConfiguration(set), id) << set.size();
    EXPECT_STREQ(bedName(3), "5.1");
    EXPECT_STREQ(bedName(7), "7.1.2");
    // Both ranges start at zero: channel ids run from 0 to 11 and bed ids from 0 to 7. The -1
    // returned for an unknown set is therefore not a valid bed id.
    EXPECT_TRUE(isValidChannelId(0));
    EXPECT_TRUE(isValidChannelId(11));
    EXPECT_FALSE(isValidChannelId(12));
    EXPECT_FALSE(isValidChannelId(-1));
    EXPECT_TRUE(isValidBedId(7));
    EXPECT_FALSE(isValidBedId(-1));
    EXPECT_FALSE(isValidBedId(8));
}

// Takes the start before the duration, while the Master constructor takes the duration first. Both
// are Samples, so swapping them still compiles.
Master masterAt(Samples start, Samples duration, FrameRate rate = FrameRate(1))
{
    return Master("/m/a.tavrel", "a.tavrel", ".tavrel", 48000.0, "24 bit", duration, start, -1, rate, 10, 2, 1,
                  {"Bed #1 (7.1)"}, "tool", "1.2.3", "English");
}

TEST(Records, ClipsAlignToFramesAndKnowTheirPadding)
{
    // 2000 samples a frame at 24 fps and 48 kHz.
    const Clip half(masterAt(1000, 4000));
    // The master covers 1000 to 5000. The start rounds down to the frame boundary at 0 and the end
    // rounds up to 6000, so the clip holds whole frames.
    EXPECT_EQ(half.alignedStart, 0);
    EXPECT_EQ(half.alignedEnd, 6000);
    // Without explicit trim points the trimmed range equals the aligned one. It reaches past the
    // master at both ends, 0 before 1000 and 6000 after 5000, hence the padding.
    EXPECT_EQ(half.trimmedStart, 0);
    EXPECT_EQ(half.trimmedEnd, 6000);
    EXPECT_TRUE(half.isStartPadded());
    EXPECT_TRUE(half.isEndPadded());
    EXPECT_FALSE(half.isSilence);

    // 4000 and 10000 are already multiples of 2000, so rounding moves neither end.
    const Clip whole(masterAt(4000, 6000));
    EXPECT_EQ(whole.alignedStart, 4000);
    EXPECT_EQ(whole.alignedEnd, 10000);
    EXPECT_FALSE(whole.isStartPadded());
    EXPECT_FALSE(whole.isEndPadded());

    // Padding is judged by the trimmed start, not the aligned one: this master still begins at
    // 1000, but the clip begins at 2000, inside it.
    const Clip trimmed(masterAt(1000, 4000), 2000, 4000);
    EXPECT_EQ(trimmed.trimmedStart, 2000);
    EXPECT_EQ(trimmed.trimmedEnd, 4000);
    EXPECT_FALSE(trimmed.isStartPadded());

    const Clip silence(Master(48000.0, FrameRate(1)));
    EXPECT_TRUE(silence.isSilence);
    EXPECT_EQ(silence.alignedStart, 0);
    EXPECT_EQ(silence.alignedEnd, 0);

    const Clip none;
    EXPECT_TRUE(none.isSilence);
    for (Samples v : {none.alignedStart, none.alignedEnd, none.trimmedStart, none.trimmedEnd, none.targetStart,
                      none.targetEnd, Samples(none.pos), Samples(none.size)})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(none.frameRate.value(), -1);
}

TEST(Records, MastersComputeTheirEndAndMoveTheirBeds)
{
    Master a = masterAt(100, 50);
    EXPECT_EQ(a.end, 150);
    EXPECT_FALSE(a.loading);
    EXPECT_EQ(a.loadProgress, 0.0f);
    Master b(std::move(a));
    EXPECT_EQ(b.beds, QStringList{"Bed #1 (7.1)"});
    EXPECT_TRUE(a.beds.isEmpty());  // NOLINT: the moved-from record keeps its texts only
    EXPECT_EQ(a.filename, "/m/a.tavrel");
}

TEST(ListModels, CountFollowsEveryChangeAndRolesGiveTheTexts)
{
    List<Master>::ListModel model;
    QSignalSpy counts(&model, &ListModel::countChanged);
    // Qt's model contract wants rows announced before the list changes and confirmed after. The
    // range 0 to 1 is inclusive and covers both appends.
    model.beginInsertRows(QModelIndex(), 0, 1);
    model.items.append(masterAt(0, 48000));
    model.items.append(masterAt(0, 48000, FrameRate(4)));
    model.endInsertRows();
    EXPECT_EQ(model.property("count").toInt(), 2);
    model.beginRemoveRows(QModelIndex(), 0, 0);
    model.items.removeFirst();
    model.endRemoveRows();
    EXPECT_EQ(model.count(), 1);
    model.beginResetModel();
    model.items.append(masterAt(0, 48000));
    model.endResetModel();
    EXPECT_EQ(model.count(), 2);
    // One signal for each finished insert, remove and reset, not for each row: the insert of two
    // rows counts once.
    EXPECT_EQ(counts.count(), 3);

    const QHash<int, QByteArray> names = model.roleNames();
    // Qt::UserRole is 256, so 257 is the first custom role, and 257 to 265 leaves room for exactly
    // nine.
    EXPECT_EQ(names.value(257), "filename");
    EXPECT_EQ(names.value(265), "loadProgress");
    EXPECT_EQ(names.size(), 9);

    // This record is separate from the rows, so its 44100 Hz leaves row 0 of the model at 48 kHz
    // further down.
    Master m = masterAt(0, 48000, FrameRate(4));
    m.ffoa = 48000 * 10;
    m.sampleRate = 44100.0;
    const QVariantMap map = model.toVariantMap(m);
    EXPECT_EQ(map.size(), 9);
    // The text has whole kilohertz: 44100 Hz is 44.1 and loses its fraction.
    EXPECT_EQ(map["samplerate"].toString(), "44 kHz");
    EXPECT_EQ(map["framerate"].toString(), QString::fromUtf8(FrameRate(4).displayName()));
    EXPECT_EQ(map["filename"].toString(), "/m/a.tavrel");
    EXPECT_EQ(map["spokenlanguage"].toString(), "English");
    EXPECT_FALSE(map["ffoa"].toString().isEmpty());
    EXPECT_EQ(model.data(model.index(0), MasterSamplerateRole).toString(), "48 kHz");
    // Row 5 is outside the two rows, so its index is invalid; data answers that, like an unknown
    // role, with an invalid QVariant.
    EXPECT_FALSE(model.data(model.index(5), MasterNameRole).isValid());
    EXPECT_FALSE(model.data(model.index(0), 999).isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Both row numbers are inclusive, and the two rows share one signal.
    model.notifyRowsChanged(0, 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
}

TEST(Languages, StartsWithEveryNameAndEnglishChosen)
{
    LanguagesGateway gateway;
    EXPECT_EQ(gateway.languages().size(), 138);
    EXPECT_EQ(gateway.currentLanguage(), "English");
    EXPECT_EQ(gateway.currentLanguageIndex(), 31);
    EXPECT_EQ(gateway.recentLanguagesCount(), 0);
}

TEST(Languages, FilteringKeepsTheChoiceAndItsPosition)
{
    LanguagesGateway gateway;
    QSignalSpy listChanged(&gateway, &LanguagesGateway::languagesChanged);
    QSignalSpy choiceChanged(&gateway, &LanguagesGateway::currentLanguageChanged);
    // Matching ignores case, and the position now counts in the filtered list: English moves from
    // 31 to 0 while the choice stays.
    gateway.filterLanguages("eng");
    EXPECT_EQ(gateway.languages().size(), 4);
    EXPECT_EQ(gateway.currentLanguageIndex(), 0);
    gateway.filterLanguages("zzz");
    EXPECT_TRUE(gateway.languages().isEmpty());
    // -1 means that the chosen language is not in the filtered list, not that nothing is chosen.
    EXPECT_EQ(gateway.currentLanguageIndex(), -1);
    EXPECT_EQ(gateway.currentLanguage(), "English");
    gateway.filterLanguages("(uk");
    EXPECT_TRUE(gateway.languages().contains("English (UK)"));
    // "lish" is inside "English" but starts no word there, so a match in the middle of a word does
    // not count.
    gateway.filterLanguages("lish");
    EXPECT_TRUE(gateway.languages().isEmpty());
    EXPECT_EQ(listChanged.count(), 4);
    EXPECT_EQ(choiceChanged.count(), 0);

    gateway.filterLanguages("eng");
    // An index outside the filtered list is refused. The return value is the position of the
    // current choice in the full list, 31, although its filtered position is 0.
    EXPECT_EQ(gateway.selectLanguage(-1), 31);
    EXPECT_EQ(gateway.selectLanguage(99), 31);
    EXPECT_EQ(choiceChanged.count(), 2) << "a rejected index still notifies";
    EXPECT_EQ(gateway.currentLanguage(), "English");
    // The argument counts in the filtered list and the result in the full one: us goes in, 34
    // comes out.
    const int us = gateway.languages().indexOf("English (US)");
    ASSERT_GE(us, 0);
    EXPECT_EQ(gateway.selectLanguage(us), 34);
    EXPECT_EQ(gateway.currentLanguage(), "English (US)");
    EXPECT_EQ(gateway.currentLanguageIndex(), us);
    gateway.filterLanguages("");
    EXPECT_EQ(gateway.currentLanguageIndex(), 34);
}

TEST(Formats, ExtensionsNamesAndEngineFormats)
{
    struct Case {
        int value;
        const char* extension;
        const char* name;
        uint32_t engine;
    };
    // End is 4, one past the last format. The values outside 0 to 3, here 4, 7 and -1, all map to
    // engine value 4.
    const Case cases[] = {
        {0, ".tavrel", ".tavrel", 0}, {1, ".rpl", ".rpl", 1}, {2, ".wav", ".wav (ADM BWF)", 2},
        {3, ".mxf", ".mxf (IMF IAB)", 3}, {4, "", "", 4},   {7, "", "", 4}, {-1, "", "", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileFormatExtension(c.value), c.extension) << c.value;
        EXPECT_EQ(fileFormatDisplayName(c.value), c.name) << c.value;
        EXPECT_EQ(toEngineOutputFormat(c.value), c.engine) << c.value;
    }
    EXPECT_EQ(FileFormat::Begin, 0);
    EXPECT_EQ(FileFormat::End, 4);
}

TEST(Paths, DisplayNamesAndSuffixes)
{
    // The parent folder is put in front only when the name up to its last dot is output or
    // dub_out, case included. output.tar.gz has the stem output.tar and Output.tavrel differs in
    // case, so both stay bare.
    const std::vector<std::pair<QString, QString>> names = {
        {"C:/a/b/output.tavrel", "b/output.tavrel"},
        {"C:/a/b/dub_out.rpl", "b/dub_out.rpl"},
        {"C:/a/b/master.tavrel", "master.tavrel"},
        {"/x/y/Output.tavrel", "Output.tavrel"},
        {"/x/y/output.mxf", "y/output.mxf"},
        {"/x/y/output.tar.gz", "output.tar.gz"},
        {"/x/y/DUB_OUT.rpl", "DUB_OUT.rpl"},
    };
    for (const auto& [path, name] : names)
        EXPECT_EQ(masterDisplayName(path), name) << path.toStdString();
    EXPECT_EQ(fileSuffix("/a/b.rpl"), ".rpl");
    EXPECT_EQ(fileSuffix("/a/b.tar.gz"), ".gz");
    // A name without a dot gives a lone dot, so testing for an empty result would not find a
    // missing suffix.
    EXPECT_EQ(fileSuffix("/a/b"), ".");
}

TEST(Paths, IndexOrders)
{
    EXPECT_TRUE(identityOrder(0).empty());
    EXPECT_TRUE(identityOrder(-3).empty());
    struct Case {
        int from, to;
        std::vector<int32_t> expected;
    };
    // The second number is the element's final position: moving 0 to 2 in {0, 1, 2, 3} gives {1,
    // 2, 0, 3}. A start of 4 lies past the end and leaves the order unchanged.
    const Case cases[] = {
        {0, 2, {1, 2, 0, 3}}, {3, 1, {0, 3, 1, 2}}, {2, 2, {0, 1, 2, 3}}, {0, 3, {1, 2, 3, 0}},
        {3, 0, {3, 0, 1, 2}}, {4, 0, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> order = identityOrder(4);
        moveIndex(order, c.from, c.to);
        EXPECT_EQ(order, c.expected) << c.from << " -> " << c.to;
    }
}

TEST(Paths, DefaultTimecodeTexts)
{
    EXPECT_EQ(defaultTimecodeText(FrameRate(1)), "00:00:00:00");
    // A semicolon before the frames is the customary mark of drop-frame timecode.
    EXPECT_EQ(defaultTimecodeText(FrameRate(4)), "00:00:00;00");
    EXPECT_EQ(defaultTimecodeText(FrameRate(6)), "00:00:00;00");
    EXPECT_EQ(defaultTimecodeText(FrameRate(-1)), "");
}

}  // namespace
