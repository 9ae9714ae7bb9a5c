#pragma once

// Signs in through the window as a person does: the identifier typed into the sign-in screen,
// then the password into the password screen, each step ended with Return (typeSignIn) or with
// a press on the screen's button where it is drawn (signInAsPerson).
#include "app/app_window.h"
#include "app/window_input.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "support/engine_test_support.h"
#include "support/test_support.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/kit_buttons.h"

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

// Replaces what the field holds, as select-all and typing does.
inline void replaceText(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// True once the password screen's button was pressed; false, with the failure recorded, when a
// screen or its button never becomes ready. Each button is pressed through the window at its
// drawn place once it is enabled, as a person sees it. The caller waits for what the sign-in
// leads to.
inline bool signInAsPerson(AppWindow& window, const EngineAccount& account) {
    using namespace std::chrono_literals;
    SignInUsernameScreen* first = nullptr;
    if (!waitUntil([&] { return (first = shownScreen<SignInUsernameScreen>(window)) != nullptr; }, 20s)) {
        const Route* top = window.navigator().top();
        ADD_FAILURE() << "the sign-in screen never showed; on top: "
                      << (top ? top->nameOrEmpty().toStdString() : std::string("nothing")) << " "
                      << (top && top->content() ? top->content()->metaObject()->className() : "");
        return false;
    }
    replaceText(first->identifierInput()->field(), account.identifier);
    QWidget* next = first->nextButton();
    if (!waitUntil([&] { return next->isVisible() && next->isEnabled(); }, 10s)) {
        ADD_FAILURE() << "the sign-in screen's Next never became pressable";
        return false;
    }
    clickAt(next);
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
    replaceText(second->passwordInput()->field(), account.password);
    QWidget* signIn = second->nextButton();
    if (!waitUntil([&] { return signIn->isVisible() && signIn->isEnabled(); }, 10s)) {
        ADD_FAILURE() << "the password screen's button never became pressable";
        return false;
    }
    clickAt(signIn);
    return true;
}

} // namespace orvo::test
