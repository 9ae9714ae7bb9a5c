#pragma once

#include "database/entities/conversation_view.h"
#include "domain/settings/contacts_name_order.h"
#include "features/chat_list/widgets/chat_list_item.h"

#include "ui/widgets/form_controls.h"

#include <QAbstractListModel>
#include <QBasicTimer>
#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QListView;
class QStackedWidget;
class QLabel;

namespace orvo {

class EmptyPlaceholder;
class Translations;

// The conversation rows: one per conversation view, in the given order, with the
// opened conversation, the selection and the row whose action pane is open.
class ChatsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UuidRole = Qt::UserRole + 1,
        NameRole,
        LastMessageRole,
        TimeRole,
        UnreadRole,
        LoadingRowRole
    };

    explicit ChatsListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Moves, inserts, removes and changes rows so the model holds `views`.
    void setViews(std::vector<ConversationView> views);
    void setNameOrder(ContactsNameOrder order);
    void setHighlighted(const QString& uuid);
    void setSelection(bool selectionMode, std::function<bool(const QString&)> isSelected);
    void setLoadingRow(bool on);
    void setOpenPane(const QString& uuid);
    const QString& openPane() const { return m_openPane; }
    bool selectionMode() const { return m_selectionMode; }
    bool isSelected(const QString& uuid) const {
        return m_selectionMode && m_isSelected && m_isSelected(uuid);
    }
    // Makes the sentence of an event message; asked once per message uuid.
    void setEventTextMaker(
        std::function<void(const QString& uuid, const QString& json, std::function<void(QString)> done)>
            maker);

    const std::vector<ConversationView>& views() const { return m_views; }
    int conversationCount() const { return static_cast<int>(m_views.size()); }
    const ConversationView& view(int row) const { return m_views.at(static_cast<std::size_t>(row)); }
    // The row of a conversation, -1 when it is not listed.
    int rowOf(const QString& uuid) const;
    // The row's content, kept from its last paint until its view, its highlight, the name
    // order, the theme or the language changes; its time is made again once a second.
    const ChatListItemContent& content(int row) const;
    // The row's texts as last painted, kept and dropped with its content.
    ChatListItemTexts& paintedTexts(int row) const;

    static QString timeText(const QDateTime& at);

private:
    void changedAll();
    std::optional<QString> eventText(const ConversationView& view) const;
    // Drops one row's kept content (all rows' for -1).
    void forget(int row = -1);

    // A row's content and texts as painted, made when it is first painted after a change.
    struct KeptRow {
        std::optional<ChatListItemContent> content;
        qint64 timeSecond = 0; // the second its time text was made in
        ChatListItemTexts texts;
    };
    KeptRow& kept(int row) const;

    std::vector<ConversationView> m_views;
    ContactsNameOrder m_order = ContactsNameOrder::lastNameFirstName;
    QString m_highlighted;
    bool m_selectionMode = false;
    std::function<bool(const QString&)> m_isSelected;
    bool m_loadingRow = false;
    QString m_openPane;
    std::function<void(const QString&, const QString&, std::function<void(QString)>)> m_eventMaker;
    mutable QHash<QString, std::optional<QString>> m_eventTexts;
    // In step with m_views.
    mutable std::vector<KeptRow> m_kept;
    // The translations the kept rows were made in.
    mutable std::shared_ptr<const Translations> m_keptLanguage;
};

class ChatsListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The rows' selection marks, which cross-fade on a change.
    const CheckMarkFades& marks() const { return m_marks; }

private:
    mutable CheckMarkFades m_marks;
};

// The list of conversation rows with its loading and empty forms. Rows are pressed,
// and their action pane opens by a drag to the left, a long press or (when sliding is
// allowed) the right button; the pane closes when the list scrolls, another pane opens
// or the list is tapped.
class ChatsListView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> emptyTitle;
        bool showEmptySubtitle = false;
        bool showStartAction = false;
        std::function<void()> startAction;
        std::function<void(const ConversationView&)> pressed;
        std::function<void(const ConversationView&)> unknownPressed;
        std::function<void(const ConversationView&)> star;
        std::function<void(const ConversationView&)> mute;
        std::function<void(const ConversationView&)> archive;
        std::function<void(const ConversationView&)> remove;
        // Makes the sentence of a last message that is an event; without it such a row's
        // message line stays empty.
        std::function<void(const QString& json, std::function<void(QString)> done)> makeEventText;
    };
    explicit ChatsListView(Options options, QWidget* parent = nullptr);

    // Loading shows the progress indicator in place of the list.
    void setRows(std::vector<ConversationView> rows, bool loading, bool loadingRow);
    QListView* list() const { return m_list; }
    ChatsListModel* model() const { return m_model; }
    EmptyPlaceholder* emptyPlaceholder() const { return m_emptyView; }
    bool showsEmpty() const;
    bool showsLoading() const;
    void setEmptyTitle(const QString& title);
    void openPaneOf(const QString& uuid);
    void closePane();
    // The rectangle of a row's action in viewport coordinates (for tests and screenshots).
    QRect actionRect(int row, ChatRowAction action) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void runAction(const ConversationView& view, ChatRowAction action);
    void rowPressed(int row);

    Options m_options;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    EmptyPlaceholder* m_emptyView = nullptr;
    QListView* m_list;
    ChatsListModel* m_model;
    QBasicTimer m_longPress;
    QPoint m_pressAt;
    int m_pressRow = -1;
    bool m_pressConsumed = false;
};

} // namespace orvo
