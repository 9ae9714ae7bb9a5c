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
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/files/file_options_menu.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/files_list.h"
#include "features/files/files_pellary_list.h"
#include "features/files/files_text_document_editor.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/media_files_cloud_cubit.h"
#include "features/files/media_files_cubit.h"
#include "features/files/upload_to_cloud.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/sheets/action_sheet.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/popups.h"

#include <QDir>
#include <QListView>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kCloudUploadsEndToEndCloudStore = 1090; // the stand-in's cloud-store account

class CloudUploadsEndToEndTest : public test::AppWindowTest {
protected:
    // Starts the client against `service`, signs Alice in and waits until the organisation's
    // archive group names the one cloud-store destination.
    void signIn(test::LocalService& service) {
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        const test::EngineAccount alice = test::alice();
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                        Json{{"orvo_id", 900001},
                             {"kind", "group"},
                             {"name", "Ward archive"},
                             {"pellary_account",
                              {{"orvo_id", kCloudUploadsEndToEndCloudStore},
                               {"sip_uri", "sip:1090@orvo.test"},
                               {"email", "archive@orvo.test"},
                               {"manager", false}}}});
        startWindow(service, Holders::client, QSize(1200, 760));
        ASSERT_TRUE(AppWindowTest::signIn(alice));
        MediaFilesCubit& files = scopeOf(*m_window)->mediaFiles();
        ASSERT_TRUE(test::waitUntil([&] { return files.media() != nullptr; }));

        // The organisation's groups name the cloud-store account once the client has them.
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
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
    }

    // Stores a text file, then uploads it from its row's options on the Files tab, pressed
    // where they are drawn; with one destination no sheet asks, and the uploads list opens.
    void uploadFromTheFilesTab(MediaFileEntity& stored, FilesPellaryList*& list) {
        MediaFilesCubit& files = scopeOf(*m_window)->mediaFiles();
        const QString source = m_support.file(QStringLiteral("chart.txt"));
        test::writeFile(source, QByteArray(4096, 'c'));
        stored = test::await(files.media()->createFile(
            source, QStringLiteral("chart.txt"), MediaFileType::document, MediaFileStatus::normal,
            std::nullopt, std::nullopt, std::nullopt, false, false, false));
        Home* home = scopeOf(*m_window)->home();
        test::clickAt(home->rail()->button(AppMenuPrimary::files));
        FilesList* page = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                page = home->findChild<FilesList*>();
                return page != nullptr && page->isVisible() && page->shownFiles().size() == 1;
            },
            10s));
        test::clickAt(page->list()->viewport(), page->optionsRect(0).center());
        FileOptionsMenu* menu = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            menu = topAs<FileOptionsMenu>();
            return menu != nullptr;
        }));
        ASSERT_NE(menu->row(MediaFilePreviewOption::uploadToPellary), nullptr);
        test::clickAt(menu->row(MediaFilePreviewOption::uploadToPellary));
        ASSERT_TRUE(test::waitUntil(
            [&] {
                list = topAs<FilesPellaryList>();
                return list != nullptr;
            },
            20s));
    }

    template <typename T> T* topAs() const {
        const Route* top = m_window->navigator().top();
        return top ? qobject_cast<T*>(top->content()) : nullptr;
    }

    // The upload's row once it has `status`.
    std::optional<MediaFileUploadEntity> uploadOf(const MediaFileEntity& stored,
                                                  MediaFileUploadStatus status) {
        std::optional<MediaFileUploadEntity> found;
        test::waitUntil(
            [&] {
                for (const MediaFileUploadEntity& row :
                     test::await(MediaFilesRepository::findAllUploadsByMediaFileChecksum(*stored.checksum))) {
                    if (row.status == status) {
                        found = row;
                        return true;
                    }
                }
                return false;
            },
            30s);
        return found;
    }

    void shot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        test::drainEvents();
        EXPECT_TRUE(m_window->grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(name + QStringLiteral(".png"))));
    }

    // Whether the upload popup's pill has slid in whole and takes presses where it is drawn.
    static bool pillPlaced(FilesPellaryList* list) {
        PrimaryNotificationPopup* pill = list->popup()->pill();
        const QPoint at = pill->pillRect().center().toPoint();
        QWidget* top = pill->window();
        // Settled too: a turn from waiting to uploading moves its colour over 300 ms.
        return top->childAt(pill->mapTo(top, at)) == pill &&
               pill->visibleRegion().boundingRect().contains(pill->pillRect().toRect()) &&
               pill->shownBackground() == pill->backgroundColor();
    }

    // The list's own holder has seen the upload at `status`. The pill reads "pending" both
    // before the upload is sent and after it failed, and the holder's query reruns after each
    // write, so a snapshot taken while the upload was running can still arrive after the
    // failure and turn the pill to "Stop" for a moment.
    static bool listSees(FilesPellaryList* list, const MediaFileEntity& stored,
                         MediaFileUploadStatus status) {
        for (const MediaFileUploadEntity& row : list->cloud().state().mediaFileUploads) {
            if (row.checksum == stored.checksum.value_or(QString()) && row.status == status) {
                return true;
            }
        }
        return false;
    }

    // Presses the upload popup's pill where it is drawn, once it has slid in and offers `action`.
    static void pressPopup(FilesPellaryList* list, const QString& action) {
        ASSERT_TRUE(test::waitUntil(
            [&] { return pillPlaced(list) && list->popup()->pill()->trailingText() == action; }));
        PrimaryNotificationPopup* pill = list->popup()->pill();
        test::clickAt(pill, pill->pillRect().center().toPoint());
    }

    // The server's word on an upload; this device's own uploads name its id in the agent.
    static void notifyStatus(test::LocalService& service, const MediaFileEntity& stored,
                             const QString& uploadUuid, int code, const std::string& userAgent) {
        const Json payload{
            {"media_files", Json::array({Json{{"checksum", stored.checksum->toStdString()}}})},
            {"upload_type", "pellary"},
            {"upload_target", {{"pellary_orvo_id", std::to_string(kCloudUploadsEndToEndCloudStore)}}},
            {"upload_uuid", uploadUuid.toStdString()},
            {"uploaded_by", {{"user_agent", userAgent}}},
            {"status", {{"code", code}, {"message", "Checked"}}}};
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
            Json{{"user_id", test::alice().id},
                 {"notifications",
                  Json::array({Json{{"subject", "pellary-upload-status"},
                                    {"data", {{"orvo_id", test::alice().id}, {"payload", payload}}}}})}});
    }
};

TEST_F(CloudUploadsEndToEndTest, AFileGoesToTheOnlyDestinationAndItsStatusReachesTheUploadLog) {
    // A CA-signed certificate, so the SIP session over TLS connects too.
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    ASSERT_NO_FATAL_FAILURE(signIn(service));
    MediaFileEntity stored;
    FilesPellaryList* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(uploadFromTheFilesTab(stored, list));
    Navigator& navigator = m_window->navigator();

    // The stand-in took it.
    const Json call = service.firstUploadCall();
    ASSERT_FALSE(call.is_null()) << "the stand-in took no upload";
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
    notifyStatus(service, stored, uploadUuid, 200, "elsewhere");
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

// A file opened from the cloud-store list takes the list's place as a page of the whole
// window; the page's own close leads back to the Files tab.
TEST_F(CloudUploadsEndToEndTest, AFileOpenedFromTheCloudListReplacesItAndItsCloseLeadsBackToTheFilesTab) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    ASSERT_NO_FATAL_FAILURE(signIn(service));
    MediaFileEntity stored;
    FilesPellaryList* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(uploadFromTheFilesTab(stored, list));
    Navigator& navigator = m_window->navigator();
    std::optional<MediaFileEntity> copy;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto& shown = list->cloud().state().searchResult;
            if (!shown.empty()) {
                copy = shown.front();
            }
            return copy && copy->id && !list->files()->fileRect(*copy->id).isEmpty();
        },
        30s));
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                      list->files()->listView()->viewport()->mapTo(
                          m_window.get(), list->files()->fileRect(*copy->id).center()));
    FilesTextDocumentEditor* viewer = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            viewer = navigator.top() && navigator.top()->content()
                         ? navigator.top()->content()->findChild<FilesTextDocumentEditor*>()
                         : nullptr;
            return viewer != nullptr && viewer->isVisible();
        },
        20s));
    for (const RoutePtr& route : navigator.routes()) {
        EXPECT_EQ(qobject_cast<FilesPellaryList*>(route->content()), nullptr) << "the list was replaced";
    }
    QWidget* close = viewer->frame()->routeCloseButton();
    ASSERT_NE(close, nullptr) << "nothing leads out of the viewer";
    ASSERT_TRUE(close->isVisible());
    const QPointer<FilesTextDocumentEditor> shown(viewer);
    test::clickAt(close);
    ASSERT_TRUE(test::waitUntil([&] { return shown.isNull(); }));
    FilesList* page = scopeOf(*m_window)->home()->findChild<FilesList*>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return page->isVisible(); }));
}

// An upload the stand-in keeps in flight: the list's popup counts it as running and
// offers stop; the stop leaves it waiting with retry offered, and the retry sends it.
// The file picker's cloud-store entry opens the cloud-store list to pick from: what would
// dismiss it from outside (Escape, a tap on the barrier) leaves it, as the picker itself stays.
TEST_F(CloudUploadsEndToEndTest, ThePickersCloudStoreListStaysOnEscape) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    signIn(service);
    Navigator& navigator = m_window->navigator();
    runDetached(NavigatorUtils::pushAndWait(navigator, routes::kFilesList, {.selectionMode = true}),
                QStringLiteral("The picker failed"));
    FilesList* picker = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (picker = topAs<FilesList>()) != nullptr && picker->isVisible(); }));
    // The picker slides in: the entry is pressed once it rests where it is drawn.
    QWidget* entry = picker->serviceEntry(0);
    ASSERT_TRUE(test::waitPressable(entry));
    test::clickAt(entry);
    FilesPellaryList* list = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (list = topAs<FilesPellaryList>()) != nullptr; }, 20s))
        << "the top route is "
        << (navigator.top() ? navigator.top()->settings.name.value_or(QString()).toStdString() : "none");
    test::drainEvents();
    const int depth = navigator.depth();
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(navigator.depth(), depth);
    EXPECT_EQ(topAs<FilesPellaryList>(), list);
}

TEST_F(CloudUploadsEndToEndTest, AnUploadInFlightShowsOnTheListAndItsPopupStopsAndRetriesIt) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    ASSERT_NO_FATAL_FAILURE(signIn(service));
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/uploads/answers"),
        Json{{"path", "/files/pellary_upload"}, {"statuses", Json::array()}, {"hold_next_ms", 8000}});
    MediaFileEntity stored;
    FilesPellaryList* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(uploadFromTheFilesTab(stored, list));
    PrimaryNotificationPopup* pill = list->popup()->pill();
    ASSERT_TRUE(test::waitUntil([&] {
        return list->popup()->isPopupShown() &&
               pill->text() == uiPlural(QStringLiteral("label.files.files_uploading_now"), 1);
    }));
    EXPECT_EQ(pill->trailingText(), uiText(QStringLiteral("cta.stop")));
    ASSERT_TRUE(uploadOf(stored, MediaFileUploadStatus::uploading).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return pillPlaced(list); }));
    shot(QStringLiteral("files_cloud_list_uploading_light"));

    ASSERT_NO_FATAL_FAILURE(pressPopup(list, uiText(QStringLiteral("cta.stop"))));
    ASSERT_TRUE(uploadOf(stored, MediaFileUploadStatus::uploadToCloudFailed).has_value());
    ASSERT_TRUE(test::waitUntil([&] {
        return listSees(list, stored, MediaFileUploadStatus::uploadToCloudFailed) &&
               list->popup()->isPopupShown() &&
               pill->text() == uiPlural(QStringLiteral("label.files.files_upload_pending"), 1);
    }));
    EXPECT_EQ(pill->trailingText(), uiText(QStringLiteral("cta.retry")));
    EXPECT_TRUE(list->summary()->text().contains(
        uiPlural(QStringLiteral("label.files.pending_files"), 1).toHtmlEscaped()));

    ASSERT_NO_FATAL_FAILURE(pressPopup(list, uiText(QStringLiteral("cta.retry"))));
    ASSERT_TRUE(uploadOf(stored, MediaFileUploadStatus::uploadedToCloud).has_value());
    EXPECT_TRUE(test::waitUntil([&] { return !list->popup()->isPopupShown(); }));
    const Json calls = service.control(QStringLiteral("GET"), QStringLiteral("/__test/uploads"))["calls"];
    EXPECT_EQ(calls.size(), 2u) << "the stopped upload and the retried one";
}

// A refused upload waits on the list with retry offered; once sent, the server's report
// that it failed later asks over the list, naming the file, and its retry sends it again.
TEST_F(CloudUploadsEndToEndTest, AFailedUploadWaitsOnTheListAndTheServersErrorAsksToRetryIt) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    ASSERT_NO_FATAL_FAILURE(signIn(service));
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/uploads/answers"),
                    Json{{"path", "/files/pellary_upload"}, {"statuses", Json::array({503})}});
    MediaFileEntity stored;
    FilesPellaryList* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(uploadFromTheFilesTab(stored, list));
    ASSERT_TRUE(uploadOf(stored, MediaFileUploadStatus::uploadToCloudFailed).has_value());
    PrimaryNotificationPopup* pill = list->popup()->pill();
    ASSERT_TRUE(test::waitUntil([&] {
        return listSees(list, stored, MediaFileUploadStatus::uploadToCloudFailed) &&
               list->popup()->isPopupShown() &&
               pill->text() == uiPlural(QStringLiteral("label.files.files_upload_pending"), 1) &&
               pill->trailingText() == uiText(QStringLiteral("cta.retry"));
    }));
    ASSERT_NO_FATAL_FAILURE(pressPopup(list, uiText(QStringLiteral("cta.retry"))));
    const std::optional<MediaFileUploadEntity> sent =
        uploadOf(stored, MediaFileUploadStatus::uploadedToCloud);
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(test::waitUntil([&] { return !list->popup()->isPopupShown(); }));

    notifyStatus(service, stored, sent->uploadUuid, 500,
                 "orvo desktop " + DeviceInfoService::deviceInfo().deviceId.toStdString());
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            alert = topAs<AlertDialog>();
            return alert != nullptr;
        },
        20s));
    EXPECT_EQ(alert->titleLabel()->text(),
              uiText(QStringLiteral("message.file.upload_to_pellary_failed.title"),
                     {{QStringLiteral("value"), QStringLiteral("chart.txt")}}));
    EXPECT_TRUE(alert->messageLabel()->text().contains(QStringLiteral("chart.txt")))
        << alert->messageLabel()->text().toStdString();
    EXPECT_TRUE(uploadOf(stored, MediaFileUploadStatus::temporaryPellaryError).has_value());
    shot(QStringLiteral("files_cloud_upload_failed_alert_light"));
    QPushButton* retry = nullptr;
    for (QPushButton* button : alert->buttons()) {
        if (button->text() == uiText(QStringLiteral("cta.retry"))) {
            retry = button;
        }
    }
    ASSERT_NE(retry, nullptr);
    test::clickAt(retry);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return service.control(QStringLiteral("GET"), QStringLiteral("/__test/uploads"))["calls"]
                       .size() == 3;
        },
        30s))
        << "the refused upload, the retried one and the one the alert retried";
    EXPECT_TRUE(uploadOf(stored, MediaFileUploadStatus::uploadedToCloud).has_value());
    EXPECT_EQ(topAs<FilesPellaryList>(), list) << "the list stays under the alert";
}

} // namespace
} // namespace orvo
