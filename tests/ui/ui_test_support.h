#pragma once

#include "support/test_support.h"
#include "ui/navigation/navigator.h"

#include <QCoro/QCoroTask>
#include <QStackedWidget>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

namespace orvo::test {

// A task started now and left running while the test drives the widgets.
template <typename T> struct Started {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T> std::shared_ptr<Started<T>> start(QCoro::Task<T> task) {
    auto state = std::make_shared<Started<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Started<T>> s) -> QCoro::Task<> {
        try {
            s->value.emplace(co_await std::move(t));
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), state);
    return state;
}

// A window with a navigator and a first page.
struct NavigatorWindow {
    QWidget window;
    QStackedWidget* pages = new QStackedWidget(&window);
    Navigator* navigator = new Navigator(&window, pages);

    explicit NavigatorWindow(QSize size = QSize(1200, 1050)) {
        window.resize(size);
        pages->resize(size);
        navigator->push(RouteSettings{QStringLiteral("Home"), std::nullopt}, new QWidget());
        window.show();
    }
};

} // namespace orvo::test
