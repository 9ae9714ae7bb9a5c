#pragma once

#include "database/sqlite/database_executor.h"
#include "foundation/async/task.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace orvo {

// SQLite binds at most 32,766 parameters to one statement, so a DAO method that
// expands a list of ids (or uuids) into "IN (?1,?2,...)" queries it in chunks of
// this many elements. Small enough to keep each statement short, large enough that
// the lists of everyday use take one statement.
inline constexpr std::size_t kIdChunkSize = 500;

// `ids` cut into consecutive chunks of at most `size` elements, in order (none for an
// empty list). Works for std::vector and QList alike.
template <typename Container>
std::vector<Container> idChunks(const Container& ids, std::size_t size = kIdChunkSize) {
    std::vector<Container> chunks;
    const auto total = static_cast<std::size_t>(std::distance(std::begin(ids), std::end(ids)));
    for (std::size_t start = 0; start < total; start += size) {
        auto first = std::next(std::begin(ids), static_cast<std::ptrdiff_t>(start));
        auto last = std::next(first, static_cast<std::ptrdiff_t>(std::min(size, total - start)));
        chunks.emplace_back(first, last);
    }
    return chunks;
}

// Runs `query` (a callable taking one chunk and answering a task of a list of rows)
// for each chunk of `ids` and answers all rows, chunk after chunk. A list longer
// than one chunk is read inside one transaction on `executor`, so the rows come from
// one state of the database; the DAO's statements on the connection join it. An empty
// list still runs `query` once, with no ids, so the SQL stays the DAO's own.
template <typename T, typename Container, typename Query>
Task<std::vector<T>> queryInChunks(std::shared_ptr<DatabaseExecutor> executor, Container ids, Query query,
                                   std::size_t size = kIdChunkSize) {
    if (static_cast<std::size_t>(std::distance(std::begin(ids), std::end(ids))) <= size) {
        co_return co_await query(std::move(ids));
    }
    std::vector<T> rows;
    std::vector<Container> chunks = idChunks(ids, size);
    co_await executor->transaction([&rows, &chunks, &query](DatabaseExecutor&) -> Task<> {
        for (Container& chunk : chunks) {
            std::vector<T> part = co_await query(std::move(chunk));
            rows.insert(rows.end(), std::make_move_iterator(part.begin()),
                        std::make_move_iterator(part.end()));
        }
    });
    co_return rows;
}

} // namespace orvo
