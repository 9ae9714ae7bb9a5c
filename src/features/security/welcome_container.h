#pragma once

#include "database/app/app_user_entity.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class AppLabeledAvatar;
class PageLayout;
class RoundCheckBox;

class InkRipple;

// A row of the sign-in screens (a check box and its text) that runs `onTap` when pressed where
// no control of its own claims the press; a press ripples in the theme's splash, inside the
// area's corners rounded at `radius`.
class WelcomeTapArea : public QWidget {
public:
    WelcomeTapArea(std::function<void()> onTap, double radius, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_onTap;
    InkRipple* m_ripple;
};

// The logo at the top of the sign-in frame: the organisation's brand image when an address
// is given and its picture arrives (fitted into 300 x 60), else the product's own logo, which
// also stands in while the picture loads and when it cannot be loaded.
class BrandLogo : public QWidget {
    Q_OBJECT
public:
    BrandLogo(int height, int glyphSize, std::optional<QString> address, QWidget* parent = nullptr);
    // Whether the brand image is shown (else the product logo).
    bool showsBrandImage() const;
    // Decodes the product mark's picture, once per process; safe on any thread, so the start
    // decodes it on a worker before the first logo asks for it.
    static void decodeProductMark();

private:
    void refresh();

    std::optional<QString> m_address;
    QWidget* m_product;
    QLabel* m_brand;
};

// Runs its trigger on the `count`-th tap of a series in which each tap follows the
// previous one within `window`; a pause starts the count again.
class TrickyButton : public QWidget {
    Q_OBJECT
public:
    TrickyButton(QWidget* child, int count, int windowMs, std::function<void()> trigger,
                 QWidget* parent = nullptr);
    int remainingTaps() const;
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool seriesExpired() const;

    int m_count;
    int m_remaining;
    int m_windowMs;
    // The boot-clock time of the series' last tap, measured at each tap: a timer firing
    // late under load would let a pause count as quick.
    std::optional<qint64> m_lastTapMs;
    std::function<void()> m_trigger;
};

// A heading with the user's avatar and name (commas removed).
class WelcomeHeadline : public QWidget {
    Q_OBJECT
public:
    WelcomeHeadline(const QString& name, const std::optional<QString>& avatarUrl, QWidget* parent = nullptr);
    // The name as shown, whole (without its commas), and the avatar beside it.
    QString name() const { return m_name; }
    AppLabeledAvatar* avatar() const { return m_avatar; }

private:
    QString m_name;
    AppLabeledAvatar* m_avatar;
};

// The wiped-data screen's bar: headline, avatar, name and the switch-user action.
class WelcomeSwitchUserBar : public QWidget {
    Q_OBJECT
public:
    WelcomeSwitchUserBar(const std::optional<AppUserEntity>& user, std::function<void()> onSwitchUser,
                         QWidget* parent = nullptr);
    void setSwitchVisible(bool visible);
    QToolButton* switchButton() const { return m_switch; }

private:
    QToolButton* m_switch;
};

// The frame of the sign-in and lock screens: the logo, a header with the back
// control and the title, the body, and a footer with the start-at-login switch,
// the rights line and the version (whose five quick taps run the version gesture).
class WelcomeContainer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> title;
        QWidget* titleView = nullptr;
        bool backDisabled = false;
        std::function<void()> backAction;
        int headerHeight = 32;
        // The organisation's brand logo; an empty text counts as none.
        std::optional<QString> brandLogoUrl;
        // The five-tap gesture on the version line, given this frame (whose report toast
        // shows only while the frame does).
        std::function<void(QWidget& frame)> onVersionGesture;
    };
    WelcomeContainer(QWidget* body, Options options, QWidget* parent = nullptr);

    bool autoStart() const { return m_autoStart; }
    // Flips the user's start-at-login registration; a machine-wide one cannot be
    // removed here and shows an alert instead.
    void toggleAutoStart();
    QToolButton* backButton() const { return m_back; }
    TrickyButton* versionButton() const { return m_version; }
    RoundCheckBox* autoStartBox() const { return m_autoStartBox; }
    QLabel* titleLabel() const { return m_title; }
    // The top logo, and the small product logo above the footer (only with a brand logo).
    BrandLogo* logo() const { return m_logo; }
    BrandLogo* footerLogo() const { return m_footerLogo; }
    QWidget* autoStartArea() const { return m_autoStartArea; }
    // The scrolling page that holds the whole frame.
    PageLayout* page() const { return m_page; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshAutoStart();

    Options m_options;
    PageLayout* m_page = nullptr;
    bool m_autoStart = false;
    bool m_autoStartRead = false;
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    RoundCheckBox* m_autoStartBox = nullptr;
    QWidget* m_autoStartArea = nullptr;
    TrickyButton* m_version = nullptr;
    BrandLogo* m_logo = nullptr;
    BrandLogo* m_footerLogo = nullptr;
};

} // namespace orvo
