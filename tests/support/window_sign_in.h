#pragma once

// Signs in through the window as a person does: the identifier typed into the sign-in screen,
// Return, then the password into the password screen, Return.
#include "app/app_window.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace orvo::test {

template <typename T> T* shownScreen(AppWindow& window) {
    const Route* top = window.navigator().top();
    if (top == nullptr || top->content() == nullptr) {
        return nullptr;
    }
    auto* screen = qobject_cast<T*>(top->content());
    if (screen == nullptr) {
        screen = top->content()->findChild<T*>();
    }
    return screen != nullptr && screen->isVisible() ? screen : nullptr;
}

inline void typeAndReturn(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// True once the password went in with Return; false, with the failure recorded, when a screen
// never shows. The caller waits for what the sign-in leads to.
inline bool typeSignIn(AppWindow& window, const EngineAccount& account) {
    using namespace std::chrono_literals;
    SignInUsernameScreen* first = nullptr;
    if (!waitUntil([&] { return (first = shownScreen<SignInUsernameScreen>(window)) != nullptr; }, 20s)) {
        ADD_FAILURE() << "the sign-in screen never showed";
        return false;
    }
    typeAndReturn(first->identifierInput()->field(), account.identifier);
    SignInPasswordScreen* second = nullptr;
    if (!waitUntil(
            [&] {
                second = shownScreen<SignInPasswordScreen>(window);
                return second != nullptr && second->isReady();
            },
            20s)) {
        ADD_FAILURE() << "the password screen never showed for " << account.identifier.toStdString();
        return false;
    }
    typeAndReturn(second->passwordInput()->field(), account.password);
    return true;
}

} // namespace orvo::test
