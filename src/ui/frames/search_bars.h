#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace orvo {

class OrvoTextField;
class FilterTag;

// The single search field of every searchable list: a search mark, the field
// and a clear control shown while the text is not empty. Reports each change
// of the text once; it neither searches nor delays.
class SearchToolbar : public QWidget {
    Q_OBJECT
public:
    explicit SearchToolbar(QWidget* parent = nullptr);
    void setHint(const QString& hint);
    // A filter button to the right of the field; `filterActive` draws its red dot. Called
    // again with the same button, only the dot follows.
    void setFilterButton(QToolButton* button, bool filterActive);
    void setUnderView(QWidget* view);
    // The padding around the whole bar (none by default).
    void setOuterPadding(QMargins padding);
    // The field box's two backgrounds: `outer` under a translucent `field` (none: no outer
    // colour, black at 12 % inside). Until this is called, the theme's card colour lies under
    // black at 12 %, the searchable lists' usual pair.
    void setColors(std::optional<QColor> outer, std::optional<QColor> field);
    QToolButton* filterButton() const { return m_filterButton; }
    QLabel* filterDot() const { return m_filterDot; }

    std::function<void(const QString&)> onChanged;
    OrvoTextField* field() const { return m_field; }
    QToolButton* clearControl() const { return m_clear; }
    QString text() const;
    void setText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintBox();
    void placeFilterDot();

    QWidget* m_box;
    OrvoTextField* m_field;
    QToolButton* m_clear;
    std::optional<QColor> m_outer;
    std::optional<QColor> m_fieldColor;
    bool m_colorsGiven = false;
    std::function<void()> m_followTheme;
    QPointer<QToolButton> m_filterButton;
    QPointer<QLabel> m_filterDot;
    QString m_reported;
};

// A SearchToolbar with a sliding cancel action and a focus notification.
class PrimarySearchBar : public QWidget {
    Q_OBJECT
public:
    static constexpr QMargins kDefaultPadding{8, 8, 8, 8};
    explicit PrimarySearchBar(QWidget* parent = nullptr);
    void setShowCancel(bool show);
    // The toolbar's padding (kDefaultPadding unless set); the cancel slot stands outside it.
    void setPadding(QMargins padding);
    QMargins padding() const { return m_padding; }
    SearchToolbar* toolbar() const { return m_toolbar; }
    QToolButton* cancelButton() const { return m_cancel; }
    // Cancel: the handler runs, the field loses the focus, the text is cleared.
    void cancel();

    std::function<void()> onFocus;
    std::function<void()> onCancel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SearchToolbar* m_toolbar;
    QToolButton* m_cancel;
    QMargins m_padding = kDefaultPadding;
};

// Which contact filter is active under the contacts search.
class SearchContactsFilterBar : public QWidget {
    Q_OBJECT
public:
    // `filterName`: "all_contacts", "individuals", "organization_groups", ...
    explicit SearchContactsFilterBar(const QString& filterName, QWidget* parent = nullptr);
    std::function<void()> onTagTap;
    FilterTag* tag() const { return m_tag; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FilterTag* m_tag = nullptr;
};

} // namespace orvo
