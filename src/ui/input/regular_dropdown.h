#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace orvo {

// A box that looks like a selection field: the value (or the hint in the hint
// colour) on one line cut with an ellipsis and a down arrow at the right; a tap
// calls the handler, which opens whatever chooser it wants.
class RegularDropdown : public QAbstractButton {
    Q_OBJECT
public:
    RegularDropdown(const std::optional<QString>& value, const QString& hint,
                    std::function<void()> onTap = {}, QWidget* parent = nullptr);

    void setValue(const std::optional<QString>& value);
    // What the box shows and in which colour (the hint's while there is no value).
    QString shownText() const;
    QColor shownColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> m_value;
    QString m_hint;
    std::function<void()> m_onTap;
};

} // namespace orvo
