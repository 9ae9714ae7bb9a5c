#pragma once

#include "support/test_support.h"
#include "support/texts.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/navigation/navigator.h"

#include <QCoro/QCoroTask>
#include <QPushButton>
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

// A task without a value started now: its value reads true once it ended.
inline std::shared_ptr<Started<bool>> startVoid(QCoro::Task<> task) {
    return start([](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

// The alert on top of the navigator, if the top route is one.
inline AlertDialog* topAlert(Navigator& navigator) {
    const Route* top = navigator.top();
    return top ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
}

// The top alert's button with that text (or the text of that key), or null.
inline QPushButton* topAlertButton(Navigator& navigator, const QString& text) {
    AlertDialog* dialog = topAlert(navigator);
    if (dialog == nullptr) {
        return nullptr;
    }
    for (QPushButton* button : dialog->buttons()) {
        if (button->text() == textOrSelf(text)) {
            return button;
        }
    }
    return nullptr;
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
