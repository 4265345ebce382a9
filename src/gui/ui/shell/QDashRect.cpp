/*
 * Draws dashes along the four edges of an item as one set of scene graph lines. The item's size
 * gives a dash count and a step per axis, these give the end points, and updatePaintNode copies
 * the points into the vertex buffer. The members remember what was last drawn, so a repaint
 * rebuilds the node only when the number of lines changes and rewrites vertices only when the
 * layout or size does.
 */
#include "ui/shell/QDashRect.h"

#include <QQuickWindow>
#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>

#include <cmath>

namespace {

constexpr double kInset = 13;    // 4 before the first dash, 5 for the last dash, 4 after it
constexpr double kSpacing = 10;  // least distance between dash starts
constexpr float kDash = 5;

// A width of 100 gives 1 + trunc(87 / 10) = 9 dashes, and a width of 13 gives exactly 1. At 3 or
// less the quotient is -1 or just above it in size, which truncates to -1 and gives 0.
std::int32_t dashCount(double size)
{
    return 1 + static_cast<std::int32_t>(std::trunc((std::fabs(size) - kInset) / kSpacing));
}

float step(double size, std::int32_t count)
{
    // Spreads the dash starts so that the last dash ends 4 before the edge: for 100 and 9 dashes
    // the step is 87 / 8 = 10.875, the last start is 4 + 87 = 91 and its end 96. A single dash has
    // no step, which also avoids dividing by zero.
    return count >= 2 ? static_cast<float>((size - kInset) / (count - 1)) : 0.0f;
}

}  // namespace

QDashRect::Layout QDashRect::layoutFor(double width, double height)
{
    Layout layout;
    layout.columns = dashCount(width);
    layout.rows = dashCount(height);
    layout.stepX = step(width, layout.columns);
    layout.stepY = step(height, layout.rows);
    return layout;
}

std::vector<float> QDashRect::vertices(const Layout& layout, double width, double height)
{
    // Each column and each row adds two lines of four floats, so the result holds 4 * (columns +
    // rows) points, exactly the vertex count updatePaintNode allocates.
    std::vector<float> out;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    auto line = [&out](float x1, float y1, float x2, float y2) { out.insert(out.end(), {x1, y1, x2, y2}); };
    float x = 4;
    for (std::int32_t i = 0; i < layout.columns; ++i, x += layout.stepX) {
        line(x, 1, x + kDash, 1);
        line(x, h - 1, x + kDash, h - 1);
    }
    float y = 4;
    for (std::int32_t j = 0; j < layout.rows; ++j, y += layout.stepY) {
        line(1, y, 1, y + kDash);
        line(w - 1, y, w - 1, y + kDash);
    }
    return out;
}

QDashRect::QDashRect(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void QDashRect::setColor(const QColor& color)
{
    if (color == color_)
        return;
    color_ = color;
    emit colorChanged();
    update();
}

QSGNode* QDashRect::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    const double w = width();
    const double h = height();
    const Layout layout = layoutFor(w, h);
    const std::int32_t columns = layout.columns;
    const std::int32_t rows = layout.rows;

    QSGNode* root = oldNode ? oldNode : new QSGNode;
    auto* node = static_cast<QSGGeometryNode*>(root->firstChild());
    if (!node || 2 * (columns + rows) != segmentCount_) {
        root->removeAllChildNodes();
        // Removing a child from the tree does not delete it, so the old node is freed here; its
        // flags make it free its geometry and material too.
        delete node;
        node = new QSGGeometryNode;
        auto* geometry =
            new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), 4 * (columns + rows), 0, QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawLines);
        const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        geometry->setLineWidth(static_cast<float>(2 * ratio));
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGFlatColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
        root->appendChildNode(node);
        // A new geometry holds no vertices yet.
        columns_ = rows_ = -1;
    }

    auto* material = static_cast<QSGFlatColorMaterial*>(node->material());
    // Handled before the early return below, so a new colour shows even when the size has not
    // changed.
    if (material->color() != color_) {
        material->setColor(color_);
        node->markDirty(QSGNode::DirtyMaterial);
    }

    // The size is compared too: with one dash per edge the step stays 0 while the far edges move.
    if (columns == columns_ && rows == rows_ && layout.stepX == stepX_ && layout.stepY == stepY_ &&
        w == lastWidth_ && h == lastHeight_)
        return root;

    const std::vector<float> points = vertices(layout, w, h);
    QSGGeometry::Point2D* v = node->geometry()->vertexDataAsPoint2D();
    for (std::size_t i = 0; i + 1 < points.size(); i += 2)
        v[i / 2].set(points[i], points[i + 1]);
    node->markDirty(QSGNode::DirtyGeometry);

    segmentCount_ = 2 * (columns + rows);
    columns_ = columns;
    rows_ = rows;
    stepX_ = layout.stepX;
    stepY_ = layout.stepY;
    lastWidth_ = w;
    lastHeight_ = h;
    return root;
}
