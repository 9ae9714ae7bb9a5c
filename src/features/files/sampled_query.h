#pragma once

#include "database/changes/live_query.h"
#include "engine/chat_manager.h"
#include "foundation/async/detached.h"
#include "foundation/async/stream_sampler.h"
#include "foundation/async/subscription.h"
#include "foundation/log/app_log.h"

#include <chrono>
#include <functional>
#include <memory>

namespace orvo {

// One live query of a file list whose results reach the holder at most once per
// sampling period: 350 ms when the chat engine's catch-up runs as it opens, else
// 200 ms. The first result passes as it comes (a typed search or an opened tab waits
// for no period), later ones at most once a period from it. Opening again replaces
// the previous query.
template <typename T> class SampledQuery {
public:
    static constexpr std::chrono::milliseconds kPeriod{200};
    static constexpr std::chrono::milliseconds kCatchUpPeriod{350};

    SampledQuery() = default;
    SampledQuery(const SampledQuery&) = delete;
    SampledQuery& operator=(const SampledQuery&) = delete;
    ~SampledQuery() { cancel(); }

    // `open` makes the query; a failure to open is logged with `what` and leaves
    // no query.
    void open(const std::function<LiveQuery<T>()>& query, std::function<void(const T&)> onData,
              const QString& what) {
        cancel();
        const auto period = ChatManager::isCatchUpInProgress() ? kCatchUpPeriod : kPeriod;
        m_sampler = std::make_unique<StreamSampler<T>>(period, std::move(onData), SampleStart::atFirstValue);
        StreamSampler<T>* sampler = m_sampler.get();
        try {
            m_subscription = query().listen([sampler](const T& value) { sampler->add(value); });
        } catch (...) {
            AppLog::error(QStringLiteral("Cannot follow ") + what, std::current_exception());
            cancel();
        }
    }

    void cancel() {
        m_subscription.cancel();
        if (m_sampler) {
            // The sampler may be the caller (a result that re-opens the query): it goes later.
            m_sampler->stop();
            std::shared_ptr<StreamSampler<T>> retired(std::move(m_sampler));
            postToMainLoop([retired] {});
        }
    }

    bool isOpen() const { return m_sampler != nullptr; }
    std::optional<std::chrono::milliseconds> period() const {
        return m_sampler ? std::optional(m_sampler->period()) : std::nullopt;
    }

private:
    Subscription m_subscription;
    std::unique_ptr<StreamSampler<T>> m_sampler;
};

} // namespace orvo
