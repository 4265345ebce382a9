// Pixels and samples of the timeline at every zoom step, zoom limits, reordering by drag and
// trimming by drag.

#include <cmath>

#include "CompositionTestSupport.h"

namespace compositiontest {
namespace {

const FrameRate k24(FrameRate::Rate24);
// At 48 kHz a frame here lasts 1601.6 samples, so frame boundaries have to be rounded to whole
// samples; at 24 fps a frame is exactly 2000.
const FrameRate k2997(FrameRate::Rate29_97DF);

// Loads three untrimmed clips of equal length, so differences in position or order come from the
// gesture under test and not from the clips.
class Geometry : public GatewayTest {
protected:
    // Three clips of ten seconds of three masters.
    void loadThree(FrameRate rate = k24)
    {
        const Master a = makeMaster("/m/a.tavrel", "A", rate, 10.0);
        const Master b = makeMaster("/m/b.tavrel", "B", rate, 10.0);
        const Master c = makeMaster("/m/c.tavrel", "C", rate, 10.0);
        loadComposition({a, b, c}, {makeClip(a, 0, a.end), makeClip(b, 0, b.end), makeClip(c, 0, c.end)});
    }
};

// The first and last pixel must give the exact trims even though these lie off the frame grid,
// while the pixels between them snap to frames. Without the exact ends, reading a clip's edge back
// would shift its trim.
TEST_F(Geometry, FirstAndLastPixelOfAClipMapToItsTrimsAtEveryZoomStep)
{
    // Odd trims off the frame grid of a 29.97 drop-frame master.
    const Master a = makeMaster("/m/a.tavrel", "A", k2997, 100.0, 1001);
    const Master b = makeMaster("/m/b.tavrel", "B", k2997, 3.0);
    // The first clip spans 3099002 samples and the second 79994, about 39 to 1, so each zoom step
    // is checked on a long and a short clip together.
    loadComposition({a, b}, {makeClip(a, 1001, 3'100'003), makeClip(b, 7, 80'001)});
    for (int step = 0; step <= 10; ++step) {
        gw->handleZoomSlider(step / 10.0f);
        for (int i = 0; i < gw->clipRows().size(); ++i) {
            const Clip& clip = gw->clipRows()[i];
            SCOPED_TRACE(testing::Message() << "step " << step << " clip " << i << " size " << clip.size);
            EXPECT_EQ(gw->pixelToSamples(i, clip.pos, true), clip.trimmedStart);
            EXPECT_EQ(gw->pixelToSamples(i, clip.pos + clip.size - 1, true), clip.trimmedEnd);
            // Between them the positions rise, stay inside the trims and lie on frames.
            Samples previous = clip.trimmedStart;
            // Probes about 97 evenly spaced pixels per clip: a size of 970 gives a stride of 10,
            // and a size below 194 a stride of 1, which visits every inner pixel. The last pixel
            // is left out because it was checked above.
            for (int x = clip.pos + 1; x < clip.pos + clip.size - 1; x += std::max(1, clip.size / 97)) {
                const Samples s = gw->pixelToSamples(i, x, true);
                EXPECT_GE(s, previous);
                EXPECT_LE(s, clip.trimmedEnd);
                // A position held at a trim may be off the grid, so only the values strictly
                // between the trims have to be frame boundaries.
                if (s != clip.trimmedStart && s != clip.trimmedEnd) {
                    EXPECT_TRUE(isOnFrameBoundary(k2997, kRate, s)) << s;
                }
                previous = s;
            }
            EXPECT_EQ(gw->samplesToPixel(i, clip.trimmedStart), clip.pos);
        }
    }
}

TEST_F(Geometry, ZoomStepsStayWithinTheSliderAndFollowTheScale)
{
    loadThree();
    QSignalSpy jumps(gw.get(), &CompositionGateway::jumpToPos);
    float previous = gw->zoom();
    EXPECT_EQ(previous, 0.0f);
    // One step is about 0.1, so some ten steps reach the top and the rest check that further
    // zooming in holds at 1. This is why equality with the previous zoom is accepted.
    for (int i = 0; i < 14; ++i) {
        gw->handleMenuZoomIn();
        EXPECT_LE(gw->zoom(), 1.0f);
        EXPECT_GE(gw->zoom(), previous);
        previous = gw->zoom();
    }
    EXPECT_NEAR(gw->zoom(), 1.0f, 0.01f);
    EXPECT_FALSE(gw->autoFit());
    // Each zoom step asks the view to jump, including the steps that no longer change the zoom.
    EXPECT_EQ(jumps.count(), 14);
    gw->handleMenuZoomOut();
    EXPECT_NEAR(gw->zoom(), 0.9f, 0.02f) << "recomputed from whole samples per pixel";
    for (int i = 0; i < 14; ++i)
        gw->handleMenuZoomOut();
    EXPECT_GE(gw->zoom(), 0.0f);
    EXPECT_NEAR(gw->zoom(), 0.0f, 0.01f);
    // At the fitted zoom three quarters of the fitting scale: the clips end well inside the view.
    EXPECT_LT(gw->dropInfoPos(), 1000.0f);
}

TEST_F(Geometry, ZoomKeepsTheSourcePositionUnderTheViewCentre)
{
    loadThree();
    gw->handleZoomSlider(0.5f);
    QSignalSpy jumps(gw.get(), &CompositionGateway::jumpToPos);
    // Scroll so that the middle of B lies under the view's centre, as the view reports it.
    const Clip b = gw->clipRows()[1];
    // Content x is view x plus the scroll offset. Subtracting 500, half of the 1000 pixel view,
    // puts the pixel a third of the way into B under the centre.
    gw->handleFlickableScrolled(static_cast<float>(b.pos + b.size / 3 - 500));
    // Zooms at which the anchored offset stays inside the content (no clamping at its ends).
    for (float z : {0.8f, 0.5f, 1.0f, 0.6f}) {
        const Samples before = gw->pixelToSamples(1, static_cast<int>(500 + gw->flickContentX()), true);
        const Samples pixelBefore = gw->samplesPerPixel();
        gw->handleZoomSlider(z);
        ASSERT_FALSE(jumps.isEmpty());
        // The gateway only asks for a scroll position through the signal. The test plays the
        // view's part and reports it back; without that, flickContentX would still describe the
        // old zoom.
        gw->handleFlickableScrolled(jumps.takeLast().at(0).toFloat());
        const int centre = static_cast<int>(500 + gw->flickContentX());
        EXPECT_EQ(gw->clipIndexAt(centre), 1) << z;
        // Within a pixel of either scale and the frame the position snaps to.
        const Samples tolerance = std::max(pixelBefore, gw->samplesPerPixel()) + 2000;
        EXPECT_NEAR(static_cast<double>(gw->pixelToSamples(1, centre, true)), static_cast<double>(before),
                    static_cast<double>(tolerance))
            << z;
    }
}

TEST_F(Geometry, ReorderingByDragFollowsTheTwentyPixelRule)
{
    loadThree();
    gw->handleZoomSlider(0.3f);
    gw->handleFlickableScrolled(0.0f);
    const Clip a = gw->clipRows()[0];
    const Clip b = gw->clipRows()[1];
    const float press = viewCentreOf(0);
    // The dragged clip's left edge moves with the pointer: its right edge reaches 20 pixels short
    // of B's right edge after this many pixels.
    const int needed = (b.pos + b.size - 20) - (a.pos + a.size);
    // Guards the set-up: the distance must be well beyond the small movement that does not count
    // as a drag, and the pointer must stay inside the view.
    ASSERT_GT(needed, 10);
    ASSERT_LT(press + needed, 1000.0f);

    // Two pixels are no drag at all.
    ASSERT_TRUE(gw->handleMouseAreaPressed(press, bandY(), false));
    gw->handleMouseAreaPositionChanged(press + 2.0f, bandY(), true);
    EXPECT_EQ(gw->dragDirection(), 0);
    gw->handleMouseAreaReleased(press + 2.0f, bandY());
    EXPECT_EQ(gw->clipRows()[0].filename, "/m/a.tavrel");

    // One pixel short keeps the order, the rule's pixel moves A behind B in the preview.
    ASSERT_TRUE(gw->handleMouseAreaPressed(press, bandY(), false));
    gw->handleMouseAreaPositionChanged(press + needed - 1, bandY(), true);
    EXPECT_EQ(gw->dragDirection(), 1);
    // The target is still A's own index, so releasing here would not move it.
    EXPECT_EQ(gw->dragTargetIndexValue(), 0);
    gw->handleMouseAreaPositionChanged(press + needed, bandY(), true);
    EXPECT_EQ(gw->dragTargetIndexValue(), 1);
    EXPECT_EQ(gw->clipRows()[0].filename, "/m/a.tavrel") << "the order changes only on release";
    EXPECT_GT(gw->clipRows()[0].pos, gw->clipRows()[1].pos) << "the preview lays A out after B";
    gw->handleMouseAreaReleased(press + needed, bandY());
    EXPECT_EQ(gw->dragDirection(), 0);
    ASSERT_EQ(gw->clipRows().size(), 3);
    EXPECT_EQ(gw->clipRows()[0].filename, "/m/b.tavrel");
    EXPECT_EQ(gw->clipRows()[1].filename, "/m/a.tavrel");
    // The selection follows the dragged clip to its new index.
    EXPECT_EQ(gw->selectedClipIndex(), 1);
    EXPECT_EQ(gw->clipRows()[0].targetStart, 0);
    // Start times are laid out again after the drop: A now follows B's ten seconds, 10 * 48000 =
    // 480000.
    EXPECT_EQ(gw->clipRows()[1].targetStart, 480000);

    // Dragging it back left: its left edge within 20 pixels of B's left edge.
    const Clip moved = gw->clipRows()[1];
    const Clip first = gw->clipRows()[0];
    const float pressBack = viewCentreOf(1);
    ASSERT_TRUE(gw->handleMouseAreaPressed(pressBack, bandY(), false));
    // Negative, as the drag goes left: with B at 0 and A at 212 it is 20 - 212 = -192. The first
    // move goes one pixel past the limit, to -193, and the second returns to the limit itself,
    // which must still count.
    const int back = (first.pos + 20) - moved.pos;
    gw->handleMouseAreaPositionChanged(pressBack + back - 1, bandY(), true);
    gw->handleMouseAreaPositionChanged(pressBack + back, bandY(), true);
    gw->handleMouseAreaReleased(pressBack + back, bandY());
    EXPECT_EQ(gw->clipRows()[0].filename, "/m/a.tavrel");
    EXPECT_EQ(gw->selectedClipIndex(), 0);
}

TEST_F(Geometry, DraggingTheStartHandleStopsAtTheMasterStart)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 60.0);
    // Trimming starts ten seconds into the master, which leaves source material to the left for
    // the handle to uncover.
    loadComposition({a}, {makeClip(a, 480000, a.end)});
    clickClip(0);
    const Clip clip = gw->clipRows()[0];
    QSignalSpy popup(gw.get(), &CompositionGateway::showTrimStartPopup);
    const float handle = static_cast<float>(clip.pos + 1) - gw->flickContentX();
    ASSERT_TRUE(gw->handleMouseAreaPressed(handle, bandY(), false));
    EXPECT_EQ(gw->trimSide(), -1);
    // A first move of 30 pixels gets the drag going before the pointer jumps far outside the view.
    gw->handleMouseAreaPositionChanged(handle - 30.0f, bandY(), true);
    gw->handleMouseAreaPositionChanged(-2000.0f, bandY(), true);
    EXPECT_EQ(gw->trimX(), gw->trimMinX());
    EXPECT_EQ(gw->flickDistance(), 500.0f) << "left of the view the content scrolls";
    gw->handleMouseAreaReleased(-2000.0f, bandY());
    // A release at the limit applies the master start, sample 0, at once; only a release elsewhere
    // asks through the popup.
    EXPECT_EQ(popup.count(), 0);
    EXPECT_FALSE(gw->popupOpened());
    EXPECT_EQ(gw->trimSide(), 0);
    EXPECT_EQ(gw->clipRows()[0].trimmedStart, 0);
    EXPECT_EQ(gw->flickDistance(), 0.0f);
}

TEST_F(Geometry, ATrimDragElsewhereAsksWithTheSourcePosition)
{
    const Master a = makeMaster("/m/a.tavrel", "A", k24, 60.0);
    loadComposition({a}, {makeClip(a, 480000, a.end)});
    clickClip(0);
    const Clip clip = gw->clipRows()[0];
    QSignalSpy popup(gw.get(), &CompositionGateway::showTrimEndPopup);
    const float handle = static_cast<float>(clip.pos + clip.size - 1) - gw->flickContentX();
    ASSERT_TRUE(gw->handleMouseAreaPressed(handle, bandY(), false));
    EXPECT_EQ(gw->trimSide(), 1);
    // Half a clip's width to the left keeps the handle clear of both ends, so the release has to
    // ask.
    const float to = handle - clip.size / 2.0f;
    gw->handleMouseAreaPositionChanged(to, bandY(), true);
    gw->handleMouseAreaReleased(to, bandY());
    ASSERT_EQ(popup.count(), 1);
    EXPECT_EQ(popup.at(0).at(1).toFloat(), 180.0f);
    // The popup carries its position as timecode text. Converting it here gives the sample that
    // the later confirmation with the same text must store exactly.
    const Samples asked = gw->timecodeTextToSessionSamples(popup.at(0).at(2).toString());
    EXPECT_GT(asked, clip.trimmedStart);
    EXPECT_LT(asked, clip.trimmedEnd);
    EXPECT_TRUE(gw->popupOpened());
    // The release leaves the trim pending; confirming the text stores the new end, closes the
    // popup and ends the trim.
    gw->setTrimmedEnd(popup.at(0).at(2).toString());
    EXPECT_FALSE(gw->popupOpened());
    EXPECT_EQ(gw->trimSide(), 0);
    EXPECT_EQ(gw->clipRows()[0].trimmedEnd, asked);
}

TEST_F(Geometry, PressesOutsideTheBandAndOnAnEmptyTimeline)
{
    QSignalSpy import(gw.get(), &CompositionGateway::openImportFileDialogFromEmptyTimeline);
    EXPECT_TRUE(gw->handleMouseAreaPressed(100.0f, bandY(), false));
    EXPECT_EQ(import.count(), 1);
    loadThree();
    clickClip(1);
    // One pixel above the clips the press is not accepted, yet it clears the selection. With clips
    // loaded it must not open the import dialog again.
    EXPECT_FALSE(gw->handleMouseAreaPressed(viewCentreOf(1), gw->clipsY() - 1.0f, false));
    EXPECT_EQ(gw->selectedClipIndex(), -1);
    EXPECT_EQ(import.count(), 1);

    // A right press opens the clip's context menu; a silence has its own.
    QSignalSpy menu(gw.get(), &CompositionGateway::showClipContextMenu);
    // The right press also selects the clip it hits, here after the selection was cleared.
    EXPECT_TRUE(gw->handleMouseAreaPressed(viewCentreOf(2), bandY(), true));
    EXPECT_EQ(menu.count(), 1);
    EXPECT_TRUE(gw->popupOpened());
    EXPECT_EQ(gw->selectedClipIndex(), 2);
}

TEST_F(Geometry, HoverFindsClipsHandlesAndSeparators)
{
    loadThree();
    clickClip(1);
    const Clip b = gw->clipRows()[1];
    // Takes a content position and moves the pointer there with the last argument false, unlike
    // the drags in the other tests, which pass true.
    const auto hoverAt = [&](int contentX) {
        gw->handleMouseAreaPositionChanged(static_cast<float>(contentX) - gw->flickContentX(), bandY(), false);
    };
    hoverAt(b.pos + b.size / 2);
    EXPECT_EQ(gw->hoveredClipIndex(), 1);
    EXPECT_EQ(gw->hoveredHandle(), 0);
    EXPECT_TRUE(gw->markerVisible());
    EXPECT_TRUE(gw->markerInClip());
    hoverAt(b.pos + 5);
    EXPECT_EQ(gw->hoveredHandle(), -1);
    // The last pixel is at size - 1, so size - 6 lies five pixels inside it, mirroring the + 5
    // used for the left handle.
    hoverAt(b.pos + b.size - 6);
    EXPECT_EQ(gw->hoveredHandle(), 1);
    const int separator = gw->separatorRows()[2].pos;
    hoverAt(separator + 6);
    EXPECT_EQ(gw->insertSilenceSeparatorIndex(), 2);
    EXPECT_EQ(gw->hoveredClipIndex(), -1);
    // Six pixels past the separator's position still hits it and 18 no longer does, which brackets
    // its width.
    hoverAt(separator + 18);
    EXPECT_EQ(gw->insertSilenceSeparatorIndex(), -1);
    // Leaving the area resets the marker to -1, so no stale position remains on the timeline.
    gw->handleMouseAreaMouseExited();
    EXPECT_EQ(gw->markerPos(), -1.0f);
    EXPECT_FALSE(gw->markerVisible());
}

}  // namespace
}  // namespace compositiontest
