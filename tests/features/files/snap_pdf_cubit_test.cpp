// The photo-to-PDF job's backup over the user's secure store: it waits for the processing
// step to finish every page, then stores the pages' maps; a job closed first stores nothing.
#include "features/files/snap_pdf_cubit.h"

#include "database/store/user_store_manager.h"
#include "support/database_test_support.h"
#include "support/test_support.h"
#include "ui/ui_test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::drainEvents;
using test::waitUntil;

// Each test drives a real SnapPdfCubit, and the fixture gives the job an in-memory secret store in
// place of the user's own.
class SnapPdfCubitTest : public testing::Test {
protected:
    void SetUp() override {
        // The store manager's state is static, so what an earlier test left is cleared before the
        // storage and the signed-in user are set.
        UserStoreManager::resetForTesting();
        UserStoreManager::setStorage(test::useInMemorySecrets());
        UserStoreManager::setSignedInUserId(1003);
    }
    void TearDown() override {
        UserStoreManager::resetForTesting();
        test::forgetInMemorySecrets();
    }
    static std::optional<QString> stored() {
        return test::await(UserStoreManager::getValue(UserStoreManagerKey::snapPdfBackup));
    }
};

TEST_F(SnapPdfCubitTest, TheBackupWaitsForEveryPageToBeProcessedThenStoresTheirMaps) {
    SnapPdfCubit job;
    SnapPdfItem first{QStringLiteral("p1"),
                      QStringLiteral("/tmp/a.jpg"),
                      QString(),
                      2,
                      90,
                      {QPointF(0.5, 0), QPointF(1, 1.25)},
                      false};
    SnapPdfItem second{QStringLiteral("p2"), QStringLiteral("/tmp/b.jpg"), QString(), 0, 0, {}, false};
    job.setItems({first, second});
    // The backup is started but not awaited: it cannot finish until later setItems() calls mark
    // both pages as processed, so awaiting it here would hang.
    const auto backup = test::startVoid(job.backupItems());
    drainEvents();
    EXPECT_EQ(job.state().status, StateStatusProcess::process);
    first.processed = true;
    // The job was given copies, so a change to `first` reaches it only through another setItems().
    job.setItems({first, second});
    drainEvents();
    EXPECT_FALSE(backup->done) << "one page is still being processed";
    EXPECT_EQ(stored(), std::nullopt);

    second.processed = true;
    second.editedFile = QStringLiteral("/tmp/b-edited.jpg");
    job.setItems({first, second});
    ASSERT_TRUE(waitUntil([&] { return backup->done; }));
    EXPECT_EQ(job.state().status, StateStatusProcess::success);
    EXPECT_TRUE(job.state().backupStored);
    const std::optional<QString> text = stored();
    ASSERT_TRUE(text.has_value());
    const Json pages = Json::parse(text->toStdString());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], first.toMap());
    EXPECT_EQ(pages[1]["editedFile"], "/tmp/b-edited.jpg");
    EXPECT_EQ(pages[0]["editEffect"], 2);
    // This corner's dy is 0, and in JSON an integer 0 equals 0.0, so comparing values would not
    // notice a lost fraction type.
    EXPECT_TRUE(pages[0]["cropBoundaries"][0]["dy"].is_number_float()) << "corners are real numbers";
    EXPECT_EQ(pages[0]["cropBoundaries"][1]["dy"], 1.25);
    EXPECT_EQ(pages[1]["processed"], true);
}

TEST_F(SnapPdfCubitTest, AJobClosedBeforeItsPagesAreProcessedStoresNothing) {
    auto job = std::make_unique<SnapPdfCubit>();
    job->setItems({SnapPdfItem{QStringLiteral("p1"), QStringLiteral("/tmp/a.jpg"), {}, 0, 0, {}, false}});
    const auto backup = test::startVoid(job->backupItems());
    drainEvents();
    // Page p1 is never processed, so closing is the only thing that can end the waiting backup. It
    // has to end without an error.
    test::await(job->close());
    ASSERT_TRUE(waitUntil([&] { return backup->done; }));
    EXPECT_EQ(backup->error, nullptr);
    // The pointer still owns the closed job, so its last state can be read.
    EXPECT_FALSE(job->state().backupStored);
    EXPECT_TRUE(job->state().disposing);
    EXPECT_EQ(stored(), std::nullopt);
}

} // namespace
} // namespace orvo
