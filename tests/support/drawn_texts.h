/*
 * Records the text a widget paints without producing pixels. A QPainter opened on the device gets
 * the recording engine, whose text callback appends to a list while its pixmap, path and polygon
 * callbacks do nothing. Size and resolution are copied from the widget at construction, so later
 * changes to it have no effect here. The list is not cleared between paint passes, so a fresh
 * device is needed to see one pass alone.
 */
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QStringList>
#include <QWidget>

#include <climits>

namespace orvo::test {

// A paint device that keeps the texts drawn on it, as drawn (elided or whole).
class DrawnTexts : public QPaintDevice {
public:
    // Of the widget's size and resolution, so fonts measure as on its screen.
    explicit DrawnTexts(const QWidget& widget)
        : m_size(widget.size())
        , m_dpiX(widget.logicalDpiX())
        , m_dpiY(widget.logicalDpiY()) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    QStringList texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return m_dpiX;
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return m_dpiY;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt reads this metric as the pixel ratio times a fixed scale, so the bare scale
            // stands for 1.0 and agrees with the unscaled metric above.
            return static_cast<int>(devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        QStringList texts;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        // Qt may split one drawText call into several items, for instance per line, and each
        // becomes its own entry.
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }
    };
    QSize m_size;
    int m_dpiX;
    int m_dpiY;
    // Mutable because paintEngine is const but has to return a non-const engine.
    mutable Engine m_engine;
};

} // namespace orvo::test
