#pragma once

#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"

#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace orvo {

// A cloud-storage target as the sheet shows it: the group's name and the id of
// its cloud-storage account (the engine's active list maps onto it).
struct PellaryTarget {
    QString name;
    qint64 id = 0;
    bool operator==(const PellaryTarget&) const = default;
};

// The per-user "pellaryDefault" entry of the secure store: the default target's
// id as decimal text. The application wires it to the user's store.
class PellaryDefaultStore {
public:
    virtual ~PellaryDefaultStore() = default;
    virtual Task<std::optional<QString>> read() = 0;
    virtual Task<> write(QString value) = 0;
};

// The content of one option row: the label (one line, cut anywhere) and the
// "default" pill, filled in the primary colour when this row is the default.
class PellaryActionSheetItem : public QWidget {
    Q_OBJECT
public:
    PellaryActionSheetItem(const QString& label, bool isDefault, std::function<void()> onDefault,
                           QWidget* parent = nullptr);
    QPushButton* defaultControl() const { return m_default; }
    QLabel* label() const { return m_label; }
    bool isDefault() const { return m_isDefault; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();

    QString m_fullLabel;
    QLabel* m_label;
    QPushButton* m_default;
    bool m_isDefault;
};

// The sheet's option label: "cta.pellary_option" with name and id, with a
// zero-width space between every two characters.
QString pellaryOptionLabel(const PellaryTarget& target);

// The sheet for a list of targets; its selected position starts at 0 and
// follows the stored default once that has been read.
class PellaryListSheet : public QObject {
    Q_OBJECT
public:
    PellaryListSheet(QList<PellaryTarget> targets, std::shared_ptr<PellaryDefaultStore> store,
                     QObject* parent = nullptr);

    struct Options {
        bool showWithSingleItemOnly = false;
    };
    // Nothing for an empty list (after the not-found alert) and for a cancel.
    static Task<std::optional<PellaryTarget>> show(Navigator& navigator, QList<PellaryTarget> targets,
                                                   std::shared_ptr<PellaryDefaultStore> store,
                                                   Options options);
    static Task<std::optional<PellaryTarget>> show(Navigator& navigator, QList<PellaryTarget> targets,
                                                   std::shared_ptr<PellaryDefaultStore> store) {
        return show(navigator, std::move(targets), std::move(store), Options{});
    }

    int selected() const { return m_selected; }
    ActionSheet* view() const { return m_view; }
    QList<PellaryActionSheetItem*> items() const { return m_items; }

Q_SIGNALS:
    void selectedChanged(int position);

private:
    Task<> loadDefault();
    void setSelected(int position);
    void rebuild();

    QList<PellaryTarget> m_targets;
    std::shared_ptr<PellaryDefaultStore> m_store;
    int m_selected = 0;
    // The user set a default here: the stored one, read later, no longer decides the mark.
    bool m_defaultChosen = false;
    QPointer<ActionSheet> m_view;
    QList<PellaryActionSheetItem*> m_items;
};

} // namespace orvo
