#pragma once

#include "domain/exceptions/typed_exceptions.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/time/clock.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace orvo {

enum class DataResolverPriority { cache, network };

// "DataResolverPriority." followed by the value's name.
QString toString(DataResolverPriority priority);

namespace detail {
template <typename T>
concept EmptyTestable = requires(const T& value) {
    { value.empty() } -> std::convertible_to<bool>;
};
} // namespace detail

// Decides whether data comes from the local store or the server, and retries
// server calls worth repeating.
class DataResolver {
public:
    using Connectivity = std::function<Task<bool>()>;

    template <typename T> using Source = std::function<Task<std::optional<T>>()>;
    template <typename T> using Saver = std::function<Task<std::optional<T>>(const T&)>;

    // Combines a local and a network source under a priority; with
    // `returnCacheOnDataLoadError` a network failure may be answered with the
    // local value. Network priority without a connection acts as cache priority.
    template <typename T>
    static Task<std::optional<T>> fetch(Source<T> fromCache, Saver<T> saveToCache, Source<T> fromNetwork,
                                        DataResolverPriority priority = DataResolverPriority::cache,
                                        bool returnCacheOnDataLoadError = false);

    // Runs `operation` up to `maxAttempts` times, 500 ms apart; gives up at once
    // on NetworkingException and on errors `retryCondition` refuses.
    template <typename T>
    static Task<T> fetchWithAttempts(std::function<Task<T>()> operation, int maxAttempts = 3,
                                     std::function<bool(const std::exception_ptr&)> retryCondition = {});

    // False only when the platform reports no connection at all.
    static Task<bool> isConnected();
    // Tests replace the platform's answer; an empty function restores it.
    static void setConnectivityForTesting(Connectivity connectivity);

    static constexpr std::chrono::milliseconds kRetryPause{500};
    // Waits `kRetryPause`, never less: a coarse timer may fire up to 5 % early.
    static Task<> pause();

private:
    template <typename T> static bool isUsable(const T& value) {
        if constexpr (detail::EmptyTestable<T>) {
            return !value.empty();
        } else {
            return true;
        }
    }
};

template <typename T>
Task<std::optional<T>> DataResolver::fetch(Source<T> fromCache, Saver<T> saveToCache, Source<T> fromNetwork,
                                           DataResolverPriority priority, bool returnCacheOnDataLoadError) {
    const bool connected = co_await isConnected();
    if (priority == DataResolverPriority::network && connected) {
        std::optional<T> network;
        std::exception_ptr failure;
        try {
            network = co_await fromNetwork();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!returnCacheOnDataLoadError) {
                std::rethrow_exception(failure);
            }
            std::optional<T> local = co_await fromCache();
            if (!local) {
                std::rethrow_exception(failure);
            }
            co_return local;
        }
        if (!network) {
            co_return co_await fromCache();
        }
        std::optional<T> saved = co_await saveToCache(*network);
        co_return saved ? std::move(saved) : std::move(network);
    }

    std::optional<T> local = co_await fromCache();
    if (local && isUsable(*local)) {
        co_return local;
    }
    std::optional<T> network;
    std::exception_ptr failure;
    try {
        network = co_await fromNetwork();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (returnCacheOnDataLoadError && local) {
            co_return local;
        }
        std::rethrow_exception(failure);
    }
    if (!network) {
        co_return std::nullopt;
    }
    std::optional<T> saved = co_await saveToCache(*network);
    co_return saved ? std::move(saved) : std::move(network);
}

template <typename T>
Task<T> DataResolver::fetchWithAttempts(std::function<Task<T>()> operation, int maxAttempts,
                                        std::function<bool(const std::exception_ptr&)> retryCondition) {
    if (maxAttempts < 1) {
        throw std::runtime_error("Max attempts exceeded!");
    }
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                co_return;
            } else {
                co_return co_await operation();
            }
        } catch (const NetworkingException&) {
            throw; // no client to try with
        } catch (...) {
            failure = std::current_exception();
        }
        if ((retryCondition && !retryCondition(failure)) || attempt >= maxAttempts) {
            std::rethrow_exception(failure);
        }
        co_await pause();
    }
}

} // namespace orvo
