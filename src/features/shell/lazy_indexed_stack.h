#pragma once

#include <QPointer>
#include <QStackedWidget>

#include <functional>
#include <vector>

namespace orvo {

class Navigator;

// The main tabs: a tab is built the first time it is shown and kept afterwards;
// a tab never shown is an empty placeholder. A tab whose building throws is replaced by
// the navigator's failure page (the placeholder stays without one); the stack lives on.
class LazyIndexedStack : public QStackedWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*()>;
    explicit LazyIndexedStack(std::vector<Builder> children, int index = 0, QWidget* parent = nullptr,
                              Navigator* navigator = nullptr);
    void setIndex(int index);
    int index() const { return m_index; }
    bool isActivated(int index) const { return m_activated.at(static_cast<std::size_t>(index)); }
    QWidget* child(int index) const { return m_pages.at(static_cast<std::size_t>(index)); }

private:
    void activate(int index);

    std::vector<Builder> m_builders;
    std::vector<bool> m_activated;
    std::vector<QWidget*> m_pages;
    QPointer<Navigator> m_navigator;
    int m_index = 0;
};

} // namespace orvo
