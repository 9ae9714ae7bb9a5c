/*
 * Shows one page at a time from a list of builders. The constructor adds one blank widget per
 * builder, so page and builder indexes match from the start; setIndex then has activate swap in
 * the real page before making it current.
 */
#include "features/shell/lazy_indexed_stack.h"

#include "foundation/log/app_log.h"
#include "ui/navigation/navigator.h"

namespace orvo {

LazyIndexedStack::LazyIndexedStack(std::vector<Builder> children, int index, QWidget* parent,
                                   Navigator* navigator)
    : QStackedWidget(parent)
    , m_builders(std::move(children))
    , m_activated(m_builders.size(), false)
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("lazy-indexed-stack-mobile"));
    for (std::size_t i = 0; i < m_builders.size(); ++i) {
        auto* placeholder = new QWidget(this);
        addWidget(placeholder);
        m_pages.push_back(placeholder);
    }
    setIndex(index);
}

void LazyIndexedStack::setIndex(int index) {
    if (index < 0 || index >= static_cast<int>(m_builders.size())) {
        return;
    }
    m_index = index;
    activate(index);
    setCurrentIndex(index);
}

void LazyIndexedStack::activate(int index) {
    const auto i = static_cast<std::size_t>(index);
    if (m_activated[i]) {
        return;
    }
    // Set before building, so a builder that throws or returns null is not run again on the next
    // visit.
    m_activated[i] = true;
    const QString name = QStringLiteral("tab ") + QString::number(index);
    QWidget* built = nullptr;
    if (m_navigator) {
        built = m_navigator->buildInPlace(name, m_builders[i]);
    } else {
        try {
            built = m_builders[i]();
        } catch (...) {
            AppLog::error(QStringLiteral("Building the view of the ") + name + QStringLiteral(" failed"),
                          LogError(std::current_exception()));
        }
    }
    if (built == nullptr) {
        return;
    }
    QWidget* placeholder = m_pages[i];
    // Of three pages with index 1, the new page takes 1 and the placeholder moves to 2; removing
    // it returns the last page from 3 to 2. removeWidget does not delete the placeholder, hence
    // deleteLater.
    insertWidget(index, built);
    removeWidget(placeholder);
    placeholder->deleteLater();
    m_pages[i] = built;
}

} // namespace orvo
