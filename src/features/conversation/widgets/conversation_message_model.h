#pragma once

#include "features/conversation/widgets/chat_message_payload.h"
#include "features/conversation/widgets/message_rows.h"

#include <QAbstractListModel>
#include <QFutureWatcher>
#include <QHash>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The rows of the message list, oldest at the top. A new list of messages is turned
// into row operations on a worker thread (from copied inputs) and applied here as
// inserts, removes and changes, so the view keeps its rows, editors and scroll
// position. Lists that arrive while one is being turned into rows wait; only the
// latest of them is used.
class ConversationMessageModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RowRole = Qt::UserRole + 1, UuidRole, RevisionRole, EventTextRole };

    explicit ConversationMessageModel(QObject* parent = nullptr);
    ~ConversationMessageModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void setMessages(MessageRowsInput input);
    // Prepares a row before it is shown (the view builds its layout), so laying out new
    // rows is spread over turns of the event loop instead of done in the turn that shows them.
    std::function<void(const MessageRow&)> prepareRow;
    // How long one turn may spend preparing rows: a turn that prepares rows may run next
    // to a repaint or a turn that applies rows, and together they stay within a frame even
    // when the thread shares its core and a millisecond of work takes several.
    static constexpr std::chrono::microseconds kPrepareBudget{1000};
    // How long the thread rests between two such turns. Back to back they keep it busy for the
    // whole page, and a thread that has not slept lately waits behind whatever else shares its
    // core for several milliseconds at once; resting, it is given the core again as it wakes.
    static constexpr std::chrono::milliseconds kPrepareRest{1};
    // True while a list is being turned into rows or waits for it.
    bool isUpdating() const { return m_running || m_pending.has_value(); }

    const MessageRow& rowAt(int row) const { return m_rows[std::size_t(row)]; }
    const std::deque<MessageRow>& rows() const { return m_rows; }
    // A number that changes whenever the row's content does (for cached layouts).
    std::uint64_t revisionAt(int row) const { return m_revisions[std::size_t(row)]; }
    int rowOf(const QString& uuid) const;

    // The display text of an event row, once computed.
    std::optional<QString> eventText(const QString& uuid) const;
    void setEventText(const QString& uuid, const QString& text);

    // The quoted message a quoting row shows, once looked up for the row's payload text
    // (nothing while unknown, or when the quoted message is gone).
    std::optional<QuotePresentation> quote(const QString& uuid) const;
    void setQuote(const QString& uuid, const QString& payload, std::optional<QuotePresentation> quote);

Q_SIGNALS:
    // Before and after a diff is applied: the view keeps its place across it.
    void aboutToApply();
    void applied();
    // Every list given so far is shown.
    void settled();
    // Event rows that have no display text yet.
    void eventTextsNeeded(QStringList uuids);
    // Quoting rows whose quoted message was not looked up for their payload text yet.
    void quotesNeeded(QStringList uuids);

private:
    void start(MessageRowsInput input);
    void prepareStep();
    void finishPrepared();
    void finish(MessageRowsDiff diff);
    void apply(MessageRowsDiff diff);

    // Older pages go in at the top: a deque takes them without moving the rows below.
    std::deque<MessageRow> m_rows;
    // What the rows show, shared with the worker that builds the next diff.
    MessageRowList m_shown;
    std::deque<std::uint64_t> m_revisions;
    std::uint64_t m_nextRevision = 1;
    QHash<QString, QString> m_eventTexts;
    struct QuoteEntry {
        QString payload;
        std::optional<QuotePresentation> quote;
    };
    QHash<QString, QuoteEntry> m_quotes;
    // What a worker made of a list: the diff, and the rows of each page for the next list.
    struct Built {
        MessageRowsDiff diff;
        std::shared_ptr<const MessageRowsCache> rows;
    };
    // The result travels behind a pointer: it carries every row, and a result is copied out.
    QFutureWatcher<std::shared_ptr<Built>> m_watcher;
    std::shared_ptr<const MessageRowsCache> m_rowsCache;
    bool m_running = false;
    std::optional<MessageRowsInput> m_pending;
    // A diff whose new and changed rows are being prepared, and the next of them.
    std::optional<MessageRowsDiff> m_preparing;
    std::vector<int> m_toPrepare;
    std::size_t m_prepared = 0;
};

} // namespace orvo
