/*
 * Turns successive message inputs into row changes for the view, doing the expensive comparison on
 * a worker. setMessages starts a build that yields the new rows and their difference from the
 * shown ones; the watcher's handler takes that over, has incoming rows prepared in short timed
 * steps, and then finish applies the difference. Input arriving meanwhile waits in m_pending and
 * starts the next run from finish. m_rows and m_revisions run in parallel, one revision per row,
 * and m_shown keeps the applied list for the next comparison. Event texts and quotes are held by
 * uuid apart from the rows, so they outlast a row's replacement.
 */
#include "features/conversation/widgets/conversation_message_model.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace orvo {

ConversationMessageModel::ConversationMessageModel(QObject* parent)
    : QAbstractListModel(parent) {
    connect(&m_watcher, &QFutureWatcher<std::shared_ptr<Built>>::finished, this, [this] {
        const std::shared_ptr<Built> built = m_watcher.result();
        // The rows it replaces may be the last hold on thousands of rows: they go on a worker.
        if (std::shared_ptr<const MessageRowsCache> replaced = std::exchange(m_rowsCache, built->rows)) {
            QThreadPool::globalInstance()->start(
                [replaced = std::move(replaced)]() mutable { replaced.reset(); });
        }
        // The watcher's future still holds this Built. Dropping its reference leaves m_rowsCache
        // as the holder, so that a later exchange can really hand the last hold to a worker.
        built->rows.reset();
        MessageRowsDiff diff = std::move(built->diff);
        // An empty difference goes through finish as well, because that is where m_running is
        // cleared and waiting input is started.
        if (!prepareRow || diff.isEmpty()) {
            finish(std::move(diff));
            return;
        }
        m_toPrepare.clear();
        m_prepared = 0;
        // After a reset the rows are prepared from the last index down, so the newest ones at the
        // bottom of the list come first. With 3 rows the order is 2, 1, 0.
        if (diff.reset) {
            for (int i = int(diff.rows.size()) - 1; i >= 0; --i) {
                m_toPrepare.push_back(i);
            }
        } else {
            for (const auto& [first, last] : diff.insertions) {
                for (int i = first; i <= last; ++i) {
                    m_toPrepare.push_back(i);
                }
            }
            m_toPrepare.insert(m_toPrepare.end(), diff.changes.begin(), diff.changes.end());
        }
        m_preparing = std::move(diff);
        // Taking the result over already spent part of this turn: preparing starts after a rest.
        QTimer::singleShot(kPrepareRest, this, &ConversationMessageModel::prepareStep);
    });
}

// Prepares rows until kPrepareBudget is spent, then yields to the event loop for kPrepareRest and
// continues at m_prepared. The budget is checked between rows, so one slow row can exceed it. If
// prepareRow is cleared between steps, the remaining rows are skipped and the difference is still
// applied.
void ConversationMessageModel::prepareStep() {
    if (!m_preparing) {
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const std::size_t preparedBefore = m_prepared;
    const qint64 budgetNs = std::chrono::nanoseconds(kPrepareBudget).count();
    while (prepareRow && m_prepared < m_toPrepare.size() && clock.nsecsElapsed() < budgetNs) {
        prepareRow(m_preparing->rows[std::size_t(m_toPrepare[m_prepared++])]);
    }
    if (prepareRow && m_prepared < m_toPrepare.size()) {
        QTimer::singleShot(kPrepareRest, this, &ConversationMessageModel::prepareStep);
        return;
    }
    // Applying lays the whole list out again: it gets a turn of its own, after a rest, when
    // preparing has already spent part of this one.
    if (m_prepared > preparedBefore && clock.nsecsElapsed() >= 1000000) {
        QTimer::singleShot(kPrepareRest, this, &ConversationMessageModel::finishPrepared);
        return;
    }
    finishPrepared();
}

void ConversationMessageModel::finishPrepared() {
    if (!m_preparing) {
        return;
    }
    // The difference is moved out and m_preparing emptied before applying, so a prepareStep or
    // finishPrepared called afterwards returns at its guard.
    MessageRowsDiff diff = std::move(*m_preparing);
    m_preparing.reset();
    m_toPrepare.clear();
    finish(std::move(diff));
}

void ConversationMessageModel::finish(MessageRowsDiff diff) {
    m_running = false;
    apply(std::move(diff));
    if (m_pending) {
        MessageRowsInput next = std::move(*m_pending);
        m_pending.reset();
        start(std::move(next));
    } else {
        // Emitted only when no input was waiting, so a burst of inputs ends in one signal after
        // the last is applied.
        Q_EMIT settled();
    }
}

ConversationMessageModel::~ConversationMessageModel() {
    // A build still running holds only copies of its inputs: it ends on its worker and
    // its result goes with it, so closing a conversation never waits for it.
    m_watcher.disconnect(this);
    if (std::shared_ptr<const MessageRowsCache> cache = std::exchange(m_rowsCache, nullptr)) {
        QThreadPool::globalInstance()->start([cache = std::move(cache)]() mutable { cache.reset(); });
    }
}

int ConversationMessageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ConversationMessageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size())) {
        return {};
    }
    const MessageRow& row = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // An event whose text has not arrived yet shows as an empty string here, while
        // EventTextRole returns an invalid QVariant for it.
        return row.isEvent ? eventText(row.message().uuid).value_or(QString()) : row.message().text;
    case UuidRole:
        return row.message().uuid;
    case RevisionRole:
        return QVariant::fromValue<qulonglong>(m_revisions[std::size_t(index.row())]);
    case EventTextRole: {
        const std::optional<QString> text = eventText(row.message().uuid);
        return text ? QVariant(*text) : QVariant();
    }
    default:
        return {};
    }
}

// A linear search from the newest row backwards, so recent messages are found quickly; -1 when the
// uuid is not listed.
int ConversationMessageModel::rowOf(const QString& uuid) const {
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (m_rows[std::size_t(i)].message().uuid == uuid) {
            return i;
        }
    }
    return -1;
}

std::optional<QString> ConversationMessageModel::eventText(const QString& uuid) const {
    const auto it = m_eventTexts.constFind(uuid);
    if (it == m_eventTexts.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void ConversationMessageModel::setEventText(const QString& uuid, const QString& text) {
    // The text is kept even when no row has this uuid, so a row arriving later finds it and is not
    // asked for again.
    m_eventTexts.insert(uuid, text);
    const int row = rowOf(uuid);
    if (row >= 0) {
        // The new revision must be in place before dataChanged, since the view keeps row heights
        // by revision and would otherwise reuse the old one.
        m_revisions[std::size_t(row)] = m_nextRevision++;
        Q_EMIT dataChanged(index(row), index(row));
    }
}

std::optional<QuotePresentation> ConversationMessageModel::quote(const QString& uuid) const {
    const auto it = m_quotes.constFind(uuid);
    if (it == m_quotes.constEnd()) {
        return std::nullopt;
    }
    return it->quote;
}

void ConversationMessageModel::setQuote(const QString& uuid, const QString& payload,
                                        std::optional<QuotePresentation> quote) {
    // The payload is stored with the result so that apply can tell when the quote is outdated. An
    // empty quote is stored too, which keeps the same payload from being looked up repeatedly.
    m_quotes.insert(uuid, QuoteEntry{payload, std::move(quote)});
    const int row = rowOf(uuid);
    if (row >= 0) {
        m_revisions[std::size_t(row)] = m_nextRevision++;
        Q_EMIT dataChanged(index(row), index(row));
    }
}

void ConversationMessageModel::setMessages(MessageRowsInput input) {
    if (m_running) {
        // Only the latest waiting input is kept: if A is building when B and then C arrive, C
        // replaces B and B is never built.
        m_pending = std::move(input);
        return;
    }
    start(std::move(input));
}

void ConversationMessageModel::start(MessageRowsInput input) {
    m_running = true;
    // The worker captures its inputs by value and not the model itself, so it can outlive the
    // model. The previous cache is shared read-only; new entries go into a fresh one.
    m_watcher.setFuture(QtConcurrent::run([old = m_shown, previous = m_rowsCache, input = std::move(input)] {
        auto rows = std::make_shared<MessageRowsCache>();
        MessageRowList next = buildMessageRows(input, previous.get(), *rows);
        return std::make_shared<Built>(Built{diffMessageRows(old, std::move(next)), std::move(rows)});
    }));
}

void ConversationMessageModel::apply(MessageRowsDiff diff) {
    if (diff.isEmpty()) {
        return;
    }
    Q_EMIT aboutToApply();
    if (diff.reset) {
        beginResetModel();
        m_rows.assign(diff.rows.begin(), diff.rows.end());
        m_revisions.assign(m_rows.size(), 0);
        for (std::uint64_t& revision : m_revisions) {
            revision = m_nextRevision++;
        }
        endResetModel();
    } else {
        // Ranges include both ends and are applied in turn, so each must fit the list as the
        // earlier removals left it.
        for (const auto& [first, last] : diff.removals) {
            beginRemoveRows(QModelIndex(), first, last);
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
            m_revisions.erase(m_revisions.begin() + first, m_revisions.begin() + last + 1);
            endRemoveRows();
        }
        for (const auto& [first, last] : diff.insertions) {
            beginInsertRows(QModelIndex(), first, last);
            // The same indices address m_rows and diff.rows, so ranges are positions in the new
            // list and must come in ascending order. A range of 3 to 4 copies new rows 3 and 4 to
            // those places.
            m_rows.insert(m_rows.begin() + first, diff.rows.begin() + first, diff.rows.begin() + last + 1);
            m_revisions.insert(m_revisions.begin() + first, std::size_t(last - first + 1), 0);
            for (int i = first; i <= last; ++i) {
                m_revisions[std::size_t(i)] = m_nextRevision++;
            }
            endInsertRows();
        }
        // Changed indices refer to the new list, so they are valid only once removals and
        // insertions are done.
        for (int changed : diff.changes) {
            m_rows[std::size_t(changed)] = diff.rows[std::size_t(changed)];
            m_revisions[std::size_t(changed)] = m_nextRevision++;
            Q_EMIT dataChanged(index(changed), index(changed));
        }
    }
    // The next list is compared with this one on the worker, without a copy here. The list
    // it replaces shares most pages with it; when it does not, it holds every row: it is let
    // go on a worker, not in this turn.
    MessageRowList replaced = std::exchange(m_shown, std::move(diff.rows));
    if (replaced.size() > 256) {
        QThreadPool::globalInstance()->start(
            [replaced = std::move(replaced)]() mutable { replaced.clear(); });
    }
    // Only rows that came in or changed can lack a text: the others were looked at before.
    QStringList missingEvents;
    QStringList missingQuotes;
    const auto lookAt = [&](const MessageRow& row) {
        const ChatMessageEntity& m = row.message();
        if (row.isEvent && !m_eventTexts.contains(m.uuid)) {
            missingEvents.append(m.uuid);
        }
        // A quote is looked up again only when its payload text changed.
        if (m.payloadType == ChatMessagePayloadType::quotedMessage && m.payload) {
            const auto it = m_quotes.constFind(m.uuid);
            if (it == m_quotes.constEnd() || it->payload != *m.payload) {
                missingQuotes.append(m.uuid);
            }
        }
    };
    if (diff.reset) {
        std::for_each(m_rows.begin(), m_rows.end(), lookAt);
    } else {
        for (const auto& [first, last] : diff.insertions) {
            std::for_each(m_rows.begin() + first, m_rows.begin() + last + 1, lookAt);
        }
        for (int changed : diff.changes) {
            lookAt(m_rows[std::size_t(changed)]);
        }
    }
    // Requests for missing texts and quotes follow this signal, so an answer given directly from a
    // slot finds its row in place.
    Q_EMIT applied();
    if (!missingEvents.isEmpty()) {
        Q_EMIT eventTextsNeeded(missingEvents);
    }
    if (!missingQuotes.isEmpty()) {
        Q_EMIT quotesNeeded(missingQuotes);
    }
}

} // namespace orvo
