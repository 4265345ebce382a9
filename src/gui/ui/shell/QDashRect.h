// Short dashes along the inside of an item's four edges, drawn through the scene graph. Laid
// over a solid border in the fill colour of the area, they cut the border into a dashed outline.
#pragma once

#include <QColor>
#include <QQuickItem>

#include <cstdint>
#include <vector>

class QSGNode;

class QDashRect : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    // Dash counts and spacing for an item of the given size.
    struct Layout {
        std::int32_t columns = 0;
        std::int32_t rows = 0;
        float stepX = 0;
        float stepY = 0;
    };
    // Counts are never negative: an item 3 units or less across gets no dash along that axis.
    static Layout layoutFor(double width, double height);
    // The end points of every dash, two per line, top and bottom edges first.
    static std::vector<float> vertices(const Layout& layout, double width, double height);

    explicit QDashRect(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);

signals:
    void colorChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    std::int32_t segmentCount_ = 0;
    std::int32_t columns_ = 0;
    std::int32_t rows_ = 0;
    float stepX_ = 0;
    float stepY_ = 0;
    double lastWidth_ = 0;
    double lastHeight_ = 0;
    QColor color_ = Qt::white;
};
