#include "ui/shell/QDashRect.h"

#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Reaches the scene-graph update the render thread would call.
class DashRect : public QDashRect {
public:
    QSGNode* paint(QSGNode* old) { return updatePaintNode(old, nullptr); }
};

QSGGeometryNode* geometryNode(QSGNode* root) { return static_cast<QSGGeometryNode*>(root->firstChild()); }

TEST(DashRectLayout, CountsAndSteps)
{
    struct Case {
        double w, h;
        int columns, rows;
        float stepX, stepY;
    };
    const Case cases[] = {
        {100, 50, 9, 4, 10.875f, static_cast<float>(37.0 / 3)},
        {3, 3, 0, 0, 0, 0},     // too small for any dash
        {3.5, 22.9, 1, 1, 0, 0},
        {23, 33, 2, 3, 10, 10},
        {0, 0, 0, 0, 0, 0},
        {-100, 50, 9, 4, -113.0f / 8, static_cast<float>(37.0 / 3)},  // mirrored sizes keep their counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const auto layout = QDashRect::layoutFor(c.w, c.h);
        EXPECT_EQ(layout.columns, c.columns);
        EXPECT_EQ(layout.rows, c.rows);
        EXPECT_FLOAT_EQ(layout.stepX, c.stepX);
        EXPECT_FLOAT_EQ(layout.stepY, c.stepY);
    }
}

TEST(DashRectLayout, DashesSitOneUnitInsideAndEndFourBeforeTheCorner)
{
    const auto layout = QDashRect::layoutFor(100, 50);
    const std::vector<float> v = QDashRect::vertices(layout, 100, 50);
    ASSERT_EQ(v.size(), 52u * 2);
    // First top dash, first bottom dash.
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 8), (std::vector<float>{4, 1, 9, 1, 4, 49, 9, 49}));
    // Last top dash ends 4 before the right edge.
    EXPECT_FLOAT_EQ(v[8 * 8 + 2], 96);
    // First left and right dashes follow the horizontal ones.
    const std::size_t side = 2 * 9 * 4;
    EXPECT_EQ(std::vector<float>(v.begin() + side, v.begin() + side + 8), (std::vector<float>{1, 4, 1, 9, 99, 4, 99, 9}));
    // Last left dash ends 4 before the bottom.
    EXPECT_FLOAT_EQ(v[v.size() - 5], 46);
}

TEST(DashRectNode, RebuildsOnlyWhenACountChanges)
{
    DashRect item;
    item.setSize(QSizeF(100, 50));
    std::unique_ptr<QSGNode> root(item.paint(nullptr));
    QSGGeometryNode* node = geometryNode(root.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->geometry()->vertexCount(), 52);
    EXPECT_EQ(node->geometry()->drawingMode(), QSGGeometry::DrawLines);
    EXPECT_EQ(node->geometry()->vertexDataAsPoint2D()[0].x, 4);

    // Same counts, other spacing: the node stays, the vertices move.
    item.setSize(QSizeF(102, 52));
    ASSERT_EQ(item.paint(root.get()), root.get());
    EXPECT_EQ(geometryNode(root.get()), node);
    EXPECT_FLOAT_EQ(node->geometry()->vertexDataAsPoint2D()[1 * 2 + 1].y, 51);  // bottom edge at h - 1

    // One more column: a new node.
    item.setSize(QSizeF(120, 52));
    item.paint(root.get());
    EXPECT_NE(geometryNode(root.get()), nullptr);
    EXPECT_EQ(geometryNode(root.get())->geometry()->vertexCount(), 4 * (11 + 4));
    EXPECT_EQ(root->childCount(), 1);
}

TEST(DashRectNode, FarEdgesFollowASizeChangeWithOneDashPerEdge)
{
    DashRect item;
    item.setSize(QSizeF(15, 15));
    std::unique_ptr<QSGNode> root(item.paint(nullptr));
    item.setSize(QSizeF(20, 18));
    item.paint(root.get());
    const auto* v = geometryNode(root.get())->geometry()->vertexDataAsPoint2D();
    EXPECT_FLOAT_EQ(v[2].y, 17);  // bottom dash at the new height
    EXPECT_FLOAT_EQ(v[6].x, 19);  // right dash at the new width
}

TEST(DashRectNode, ColourChangeReachesTheMaterial)
{
    DashRect item;
    item.setSize(QSizeF(40, 40));
    std::unique_ptr<QSGNode> root(item.paint(nullptr));
    auto* material = static_cast<QSGFlatColorMaterial*>(geometryNode(root.get())->material());
    EXPECT_EQ(material->color(), QColor(Qt::white));

    int emitted = 0;
    QObject::connect(&item, &QDashRect::colorChanged, [&] { ++emitted; });
    item.setColor(QColor("#293439"));
    item.setColor(QColor("#293439"));
    EXPECT_EQ(emitted, 1);
    item.paint(root.get());
    EXPECT_EQ(material->color(), QColor("#293439"));
}

}  // namespace
