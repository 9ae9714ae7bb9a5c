#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace orvo {

// The frame of a settings page: its title bar when shown as a route of its own,
// nothing above the body when embedded in the settings menu's right pane.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(const QString& title, bool showTitleBar, QWidget* parent = nullptr);

    QString title() const { return m_titleText; }
    bool showsTitleBar() const { return m_titleBar != nullptr; }
    // Sets the body under the title bar (the page takes ownership).
    void setBody(QWidget* body);
    QWidget* body() const { return m_body; }
    // The title bar's row of actions (null when embedded).
    QWidget* titleBar() const { return m_titleBar; }
    // Pages shown as routes of their own paint the theme's background.
    void setPaintsBackground(bool paints);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_titleText;
    QVBoxLayout* m_column;
    QWidget* m_titleBar = nullptr;
    QWidget* m_body = nullptr;
    bool m_paintsBackground = false;
};

} // namespace orvo
