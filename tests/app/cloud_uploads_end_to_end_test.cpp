// The cloud-store upload of the running client (real start-up, composition root and
// window, signed in against the stand-in over TLS): a file's options upload it to the one
// destination, the stand-in takes it, the uploads list opens, and the server's
// upload-status notification reaches the file's upload log.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "engine/media/media_file_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "features/files/file_options_menu.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/files_list.h"
#include "features/files/files_pellary_list.h"
#include "features/files/media_files_cloud_cubit.h"
#include "features/files/media_files_cubit.h"
#include "features/files/upload_to_cloud.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/sheets/action_sheet.h"
#include "ui/widgets/interaction.h"

#include <QListView>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kCloudStore = 1090; // the stand-in's cloud-store account

class CloudUploadsEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        m_secrets = test::useInMemorySecrets();
        AppLog::resetForTesting();
    }
    void TearDown() override {
        if (m_window && m_window->scope() != nullptr) {
            test::await(m_window->scope()->close());
        }
        m_window.reset();
        test::await(DatabaseService::closeUserDatabase());
        test::await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DeviceInfoService::resetForTesting();
        AppLog::resetForTesting();
        test::forgetInMemorySecrets();
    }

    test::ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    std::unique_ptr<AppWindow> m_window;
};

TEST_F(CloudUploadsEndToEndTest, AFileGoesToTheOnlyDestinationAndItsStatusReachesTheUploadLog) {
    // A CA-signed certificate, so the SIP session over TLS connects too.
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    const test::EngineAccount alice = test::alice();
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                    Json{{"orvo_id", 900001},
                         {"kind", "group"},
                         {"name", "Ward archive"},
                         {"pellary_account",
                          {{"orvo_id", kCloudStore},
                           {"sip_uri", "sip:1090@orvo.test"},
                           {"email", "archive@orvo.test"},
                           {"manager", false}}}});
    AppWindow::Options options;
    options.steps = &defaultStartupSteps;
    // The client's own holders: the signed-in user's chat engine runs.
    options.holders = [&service] { return AppScope::clientHolders(service.host()); };
    options.exit = [](int) {};
    m_window = std::make_unique<AppWindow>(std::move(options));
    m_window->resize(1200, 760);
    m_window->show();
    m_window->start();
    ASSERT_TRUE(
        test::waitUntil([&] { return m_window->scope() != nullptr && m_window->scope()->authBloc(); }, 20s));
    AuthBloc* bloc = m_window->scope()->authBloc();
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    test::await(bloc->authorizeUser(alice.identifier, false, alice.password, alice.id));
    ASSERT_TRUE(test::waitUntil([&] { return m_window->scope()->home() != nullptr; }, 20s));
    MediaFilesCubit& files = m_window->scope()->mediaFiles();
    ASSERT_TRUE(test::waitUntil([&] { return files.media() != nullptr; }));

    // The organisation's groups name the cloud-store account once the client has them.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                    Json{{"user_id", alice.id},
                         {"notifications",
                          Json::array({Json{{"subject", "user"},
                                            {"data", {{"orvo_id", alice.id}, {"operation", "update"}}}}})}});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            try {
                return test::await(activePellaryTargets()).size() == 1;
            } catch (...) {
                return false;
            }
        },
        30s))
        << "the client never stored the archive group; group fetches "
        << service.requestsTo(QStringLiteral("/profile/groups")).size() << ", engine "
        << PellaryManager::isInitialized() << ", groups "
        << test::await(ContactsRepository::getAllActivePellaryGroups()).size();

    const QString source = m_support.file(QStringLiteral("chart.txt"));
    test::writeFile(source, QByteArray(4096, 'c'));
    const MediaFileEntity stored = test::await(files.media()->createFile(
        source, QStringLiteral("chart.txt"), MediaFileType::document, MediaFileStatus::normal, std::nullopt,
        std::nullopt, std::nullopt, false, false, false));

    Home* home = m_window->scope()->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::files));
    FilesList* page = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            page = home->findChild<FilesList*>();
            return page != nullptr && page->isVisible() && page->shownFiles().size() == 1;
        },
        10s));
    // The row's options, then the upload entry, pressed where they are drawn.
    test::clickAt(page->list()->viewport(), page->optionsRect(0).center());
    Navigator& navigator = m_window->navigator();
    FileOptionsMenu* menu = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        menu = navigator.top() ? qobject_cast<FileOptionsMenu*>(navigator.top()->content()) : nullptr;
        return menu != nullptr;
    }));
    ASSERT_NE(menu->row(MediaFilePreviewOption::uploadToPellary), nullptr);
    test::clickAt(menu->row(MediaFilePreviewOption::uploadToPellary));

    // One destination: no sheet; the upload is queued, sent, and the uploads list opens.
    FilesPellaryList* list = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            list = navigator.top() ? qobject_cast<FilesPellaryList*>(navigator.top()->content()) : nullptr;
            return list != nullptr;
        },
        20s));
    Json call;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Json calls =
                service.control(QStringLiteral("GET"), QStringLiteral("/__test/uploads"))["calls"];
            if (calls.empty()) {
                return false;
            }
            call = calls.front();
            return true;
        },
        30s));
    EXPECT_EQ(call.value("path", ""), "/files/pellary_upload");
    EXPECT_EQ(call.value("status", 0), 200);
    const QString uploadUuid = QString::fromStdString(call.value("upload_uuid", ""));
    std::optional<MediaFileUploadEntity> upload;
    ASSERT_TRUE(test::waitUntil([&] {
        upload = test::await(MediaFilesRepository::findMediaFileUploadByUuid(uploadUuid));
        return upload && upload->status == MediaFileUploadStatus::uploadedToCloud;
    }));
    std::optional<MediaFileEntity> copy;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto& shown = list->cloud().state().searchResult;
            for (const MediaFileEntity& file : shown) {
                if (file.id == upload->mediaFileId) {
                    copy = file;
                }
            }
            return copy.has_value() && !list->files()->fileRect(*copy->id).isEmpty();
        },
        10s));

    // The server's word on the upload: processed.
    test::LogCapture log;
    const Json payload{{"media_files", Json::array({Json{{"checksum", stored.checksum->toStdString()}}})},
                       {"upload_type", "pellary"},
                       {"upload_target", {{"pellary_orvo_id", std::to_string(kCloudStore)}}},
                       {"upload_uuid", uploadUuid.toStdString()},
                       {"uploaded_by", {{"user_agent", "elsewhere"}}},
                       {"status", {{"code", 200}, {"message", "Stored"}}}};
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                    Json{{"user_id", alice.id},
                         {"notifications",
                          Json::array({Json{{"subject", "pellary-upload-status"},
                                            {"data", {{"orvo_id", alice.id}, {"payload", payload}}}}})}});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            upload = test::await(MediaFilesRepository::findMediaFileUploadByUuid(uploadUuid));
            return upload && upload->status == MediaFileUploadStatus::finalProcessingSuccessful;
        },
        20s))
        << log.records()
               .filter(QStringLiteral("upload"), Qt::CaseInsensitive)
               .join(QLatin1Char('\n'))
               .toStdString();

    // A right click on the copy: the quick options begin with the upload log.
    QTest::mouseClick(m_window->windowHandle(), Qt::RightButton, {},
                      list->files()->listView()->viewport()->mapTo(
                          m_window.get(), list->files()->fileRect(*copy->id).center()));
    ActionSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        sheet = navigator.top() ? qobject_cast<ActionSheet*>(navigator.top()->content()) : nullptr;
        return sheet != nullptr;
    }));
    ASSERT_FALSE(sheet->rows().isEmpty());
    EXPECT_EQ(sheet->rows().front()->text(), uiText(QStringLiteral("cta.file.quick_options.info")));
    test::clickAt(sheet->rows().front());
    FilesCloudFileInfo* info = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            info = navigator.top() ? qobject_cast<FilesCloudFileInfo*>(navigator.top()->content()) : nullptr;
            return info != nullptr && info->isLoaded();
        },
        10s));
    const auto items = info->items();
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items.front()->status(), MediaFileUploadStatus::finalProcessingSuccessful);
    EXPECT_NE(items.back()->status(), MediaFileUploadStatus::finalProcessingSuccessful);
}

} // namespace
} // namespace orvo
