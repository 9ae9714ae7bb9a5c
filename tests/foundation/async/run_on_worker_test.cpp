#include "foundation/async/run_on_worker.h"

#include "support/test_support.h"

#include <QThread>
#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

// The work runs off the calling thread, and the caller resumes on its own thread
// with the value, or with the work's own exception.
TEST(RunOnWorker, RunsOffTheCallerAndResumesOnItWithTheResultOrTheError) {
    QThread* const caller = QThread::currentThread();
    auto run = [caller]() -> QCoro::Task<> {
        QThread* ranOn = nullptr;
        const int value = co_await runOnWorker([&ranOn] {
            ranOn = QThread::currentThread();
            return 42;
        });
        EXPECT_EQ(value, 42);
        EXPECT_NE(ranOn, caller);
        EXPECT_EQ(QThread::currentThread(), caller);

        bool voidRan = false;
        co_await runOnWorker([&voidRan] { voidRan = true; });
        EXPECT_TRUE(voidRan);

        for (const bool returnsValue : {true, false}) {
            bool caught = false;
            try {
                if (returnsValue) {
                    co_await runOnWorker([]() -> int { throw std::runtime_error("disk gone"); });
                } else {
                    co_await runOnWorker([] { throw std::runtime_error("disk gone"); });
                }
            } catch (const std::runtime_error& error) {
                caught = std::string(error.what()) == "disk gone";
            }
            EXPECT_TRUE(caught) << returnsValue;
            EXPECT_EQ(QThread::currentThread(), caller);
        }
    };
    test::await(run());
}

} // namespace
} // namespace orvo
