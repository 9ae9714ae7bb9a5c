/*
 * Runs one EMR upload behind the screens: loads the targets, searches for patients, keeps the
 * user's choices and sends the file. After construction the state changes through `update`, which
 * emits a changed copy, so the screens follow by listening. `search` and `uploadFileToEmr` work on
 * a snapshot of the state taken before they wait, and test `isClosed` after a wait before they
 * emit again. A search needs a last name entry and a target, an upload a chosen patient and a
 * target. The patient search calls `EmrAPI` directly; the rest goes through
 * `EmrPatientsDependencies`.
 */
#include "features/visit_path/emr/emr_patients_cubit.h"

#include "api/apis/emr_api.h"
#include "api/http/http_error.h"
#include "database/store/user_store_manager.h"
#include "domain/exceptions/typed_exceptions.h"
#include "engine/media/media_file_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"

#include <QFileInfo>
#include <QUuid>

namespace orvo {
namespace {

// Text keys, not texts: `alert` has them translated. Both failure paths of `search` share them.
const QString kRequestFailedTitle = QStringLiteral("message.request_failed.title");
const QString kRequestFailedMessage = QStringLiteral("message.request_failed.message");

} // namespace

// The names end up in uploaded file names and in the text keys of the type button and sheet, so
// renaming one changes both.
QString toName(EmrUploadType type) {
    switch (type) {
    case EmrUploadType::wound:
        return QStringLiteral("wound");
    case EmrUploadType::insurance:
        return QStringLiteral("insurance");
    case EmrUploadType::preAuthorization:
        return QStringLiteral("preAuthorization");
    case EmrUploadType::image:
        return QStringLiteral("image");
    case EmrUploadType::referral:
        return QStringLiteral("referral");
    case EmrUploadType::facesheet:
        return QStringLiteral("facesheet");
    case EmrUploadType::prescription:
        return QStringLiteral("prescription");
    case EmrUploadType::consent:
        return QStringLiteral("consent");
    case EmrUploadType::other:
        return QStringLiteral("other");
    }
    // Reached only by a value outside the enum, such as one cast from a wrong number.
    return {};
}

// Null means the criterion is not in the form, while a pointer to an empty string means it is
// there with no text yet. The pointer leads into `form` and must not be kept past a change of it.
const QString* EmrPatientsState::formValue(SearchPatientsCriteria criterion) const {
    for (const auto& [key, value] : form) {
        if (key == criterion) {
            return &value;
        }
    }
    return nullptr;
}

// Leaves `filePreview` unset, so a flow built from this alone shows the file's name until the
// application fills it in.
EmrPatientsDependencies EmrPatientsDependencies::real(std::shared_ptr<MediaFileManager> media) {
    EmrPatientsDependencies d;
    d.activeTargets = [] { return PellaryManager::getActivePellaryList(); };
    d.rememberedDefault = [] { return UserStoreManager::getValue(UserStoreManagerKey::pellaryDefault); };
    d.rememberDefault = [](QString value) {
        return UserStoreManager::setValue(UserStoreManagerKey::pellaryDefault, std::move(value));
    };
    // A coroutine lambda reads `media` from its closure, not from a copy in its own frame, so the
    // `EmrPatientsDependencies` holding it must outlive the call. Without a store the error is
    // thrown when the task is awaited.
    d.preparedFile = [media](MediaFileEntity file) -> Task<MediaFileEntity> {
        if (!media) {
            throw StateError(QStringLiteral("The EMR upload needs the user's media store"));
        }
        co_return co_await media->getPreparedMediaFile(std::move(file));
    };
    d.uploadFileToEmr = [](qint64 target, QString name, MediaFileEntity file, QString hl7Id,
                           QString patientName, QString patientId) {
        return PellaryManager::instance().uploadFileToEmr(target, std::move(name), std::move(file),
                                                          std::move(hl7Id), std::move(patientName),
                                                          std::move(patientId));
    };
    d.retryUpload = [](MediaFileUploadEntity upload) {
        return PellaryManager::instance().uploadToEmr(std::move(upload));
    };
    d.cancelAllUploads = [] { PellaryManager::instance().cancelAllUploads(); };
    d.askRetryUpload = []() -> Task<bool> {
        co_return co_await InAppModalProvider::show<bool>([](Navigator& navigator) -> Task<bool> {
            ConfirmationI18nDialog::Options options;
            options.negativeActionKey = QStringLiteral("cta.cancel");
            options.positiveActionKey = QStringLiteral("cta.retry");
            co_return co_await ConfirmationI18nDialog::show(
                navigator, QStringLiteral("message.file.upload_to_emr_failed.message"),
                QStringLiteral("message.file.upload_to_emr_failed.title"), options);
        });
    };
    d.alert = [](QString title, QString message) -> Task<> {
        co_await InAppModalProvider::show<bool>([title, message](Navigator& navigator) -> Task<bool> {
            AlertModal::Options options;
            options.message = message;
            options.useTranslate = true;
            co_await AlertModal::show(navigator, title, options);
            co_return true;
        });
    };
    return d;
}

EmrPatientsCubit::EmrPatientsCubit(AppUserEntity user, MediaFileEntity mediaFile, bool myPatientsOnlyFilter,
                                   bool uploadTypeAndTagVisible, EmrPatientsDependencies dependencies)
    : Cubit<EmrPatientsState>([&] {
        // The state is complete before the cubit exists, so there is no emitted change for these
        // values and a listener has to read `state()` first.
        EmrPatientsState state;
        state.user = std::move(user);
        state.mediaFile = std::move(mediaFile);
        state.myPatientsOnlyFilter = myPatientsOnlyFilter;
        state.uploadTypeAndTagVisible = uploadTypeAndTagVisible;
        return state;
    }())
    , m_dependencies(std::move(dependencies)) {
    // The sheet's default store over the flow's own reads and writes of the user's entry.
    class Remembered : public PellaryDefaultStore {
    public:
        // Copies both functions instead of keeping a reference, because the store is handed out as
        // a shared pointer and may be held longer than the cubit.
        explicit Remembered(EmrPatientsDependencies& dependencies)
            : m_read(dependencies.rememberedDefault)
            , m_write(dependencies.rememberDefault) {}
        Task<std::optional<QString>> read() override {
            // An empty `std::function` would throw a bare `bad_function_call`; this names what is
            // lacking.
            if (!m_read) {
                throw StateError(QStringLiteral("The EMR flow has no remembered default target"));
            }
            co_return co_await m_read();
        }
        Task<> write(QString value) override {
            if (!m_write) {
                throw StateError(QStringLiteral("The EMR flow cannot remember a default target"));
            }
            co_await m_write(std::move(value));
        }

    private:
        std::function<Task<std::optional<QString>>()> m_read;
        std::function<Task<>(QString)> m_write;
    };
    // Takes the member, since the parameter `dependencies` was moved from in the initialiser list.
    m_defaultStore = std::make_shared<Remembered>(m_dependencies);
}

EmrPatientsCubit::~EmrPatientsCubit() = default;

// `change` edits a copy, so listeners get one finished state per call, however many fields it
// touches. It runs before this returns, which lets callers capture their locals by reference.
void EmrPatientsCubit::update(const std::function<void(EmrPatientsState&)>& change) {
    EmrPatientsState next = state();
    change(next);
    emit(std::move(next));
}

// Chooses the remembered default if it is still among the active targets, otherwise the first one.
// With no targets the default is not even read.
Task<> EmrPatientsCubit::load() {
    update([](EmrPatientsState& s) { s.status = StateStatus::request; });
    const QList<PellaryDetails> targets = co_await m_dependencies.activeTargets();
    std::optional<PellaryDetails> chosen;
    if (!targets.isEmpty()) {
        const std::optional<QString> remembered = co_await m_dependencies.rememberedDefault();
        bool ok = false;
        // `ok` separates a real id from text that is no number: "42" gives 42 with `ok` true,
        // "abc" gives 0 with `ok` false. Without it, unreadable text would match a target whose id
        // is 0.
        const qint64 id = remembered ? remembered->toLongLong(&ok, 10) : 0;
        chosen = targets.first();
        for (const PellaryDetails& target : targets) {
            if (ok && target.orvoId == id) {
                chosen = target;
                break;
            }
        }
    }
    // The screens may have closed during the two reads.
    if (isClosed()) {
        co_return;
    }
    update([&](EmrPatientsState& s) {
        s.status = StateStatus::success;
        s.pellaryList = targets;
        // An empty target list keeps the target chosen before, if there is one.
        if (chosen) {
            s.pellary = chosen;
        }
    });
}

// Sends the form as one request and puts the patients found into the state. Failures end in a log
// entry, and all but a cancelled search also in an alert; the caller gets false and need not show
// anything itself.
Task<bool> EmrPatientsCubit::search() {
    update([](EmrPatientsState& s) { s.status = StateStatus::request; });
    // A copy, so edits made while the request runs do not mix into it.
    const EmrPatientsState form = state();
    // The dialog a failure shows, once out of the handler (no waiting inside one).
    std::optional<std::pair<QString, QString>> dialog;
    try {
        const QString* lastName = form.formValue(SearchPatientsCriteria::lastName);
        // Only the entry must exist; an empty text passes here and is refused earlier by the
        // search screen's `validate`.
        if (!lastName) {
            throw ArgumentError(QStringLiteral("The search needs a last name"));
        }
        if (!form.pellary) {
            throw StateError(QStringLiteral("The search needs a cloud-store target"));
        }
        SearchPatientsRequest request;
        request.searchUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Base64 over the UTF-8 bytes gives plain ASCII, so `fromLatin1` loses nothing: "é" is the
        // bytes C3 A9 and becomes "w6k=".
        request.password = QString::fromLatin1(form.user.password.toUtf8().toBase64());
        request.searchBy.lastName = lastName->trimmed();
        // A criterion missing from the form is sent as no value; one that is there but blank is
        // sent as an empty string.
        const auto optionalText = [&](SearchPatientsCriteria criterion) -> std::optional<QString> {
            const QString* value = form.formValue(criterion);
            return value ? std::optional(value->trimmed()) : std::nullopt;
        };
        request.searchBy.firstName = optionalText(SearchPatientsCriteria::firstName);
        request.searchBy.dob = optionalText(SearchPatientsCriteria::dob);
        request.searchBy.mrn = optionalText(SearchPatientsCriteria::mrn);
        request.searchBy.myPatientsOnly = form.myPatientsOnly;
        request.contentType = QStringLiteral("encrypted+zlib");
        request.pellaryOrvoId = form.pellary->orvoId;
        const SearchPatientsResponse reply =
            co_await EmrAPI::searchPatients(std::move(request), m_searchToken);
        if (isClosed()) {
            co_return false;
        }
        update([&](EmrPatientsState& s) {
            s.searchPatients = reply.patients;
            s.status = StateStatus::success;
        });
        co_return true;
    } catch (const HttpError& error) {
        // `cancelSearchPatient` ends up here. The user stopped the search, so it is logged as a
        // warning and shows no dialog.
        if (error.kind() == HttpErrorKind::cancel) {
            AppLog::warn(kCancelled, LogError::fromText(error.toString()));
        } else {
            AppLog::error(kSearchError, error);
            // This error kind is presented to the user as a search without results, the others as
            // a failed request.
            dialog = error.kind() == HttpErrorKind::other
                         ? std::pair(QStringLiteral("message.emr.search_result_empty.title"),
                                     QStringLiteral("message.emr.search_result_empty.message"))
                         : std::pair(kRequestFailedTitle, kRequestFailedMessage);
        }
    } catch (const std::exception& error) {
        AppLog::error(kSearchError, error);
        dialog = std::pair(kRequestFailedTitle, kRequestFailedMessage);
    }
    if (isClosed()) {
        co_return false;
    }
    // Success here only ends the progress display. The patients of the search before stay in the
    // state, and the false returned below tells the caller about the failure.
    update([](EmrPatientsState& s) { s.status = StateStatus::success; });
    if (dialog) {
        co_await m_dependencies.alert(dialog->first, dialog->second);
    }
    co_return false;
}

// An existing criterion keeps its place and a new one goes to the end: with lastName and mrn in
// the form, setting lastName leaves the order alone, and setting dob gives lastName, mrn, dob. The
// rows and chips on the screens follow this order.
void EmrPatientsCubit::setFormValue(SearchPatientsCriteria criterion, const QString& text) {
    update([&](EmrPatientsState& s) {
        for (auto& entry : s.form) {
            if (entry.first == criterion) {
                entry.second = text;
                return;
            }
        }
        s.form.emplace_back(criterion, text);
    });
}

void EmrPatientsCubit::removeFormValue(SearchPatientsCriteria criterion) {
    update([&](EmrPatientsState& s) {
        std::erase_if(s.form, [criterion](const auto& entry) { return entry.first == criterion; });
    });
}

void EmrPatientsCubit::setMyPatients(bool value) {
    update([&](EmrPatientsState& s) { s.myPatientsOnly = value; });
}

void EmrPatientsCubit::setPellary(const PellaryDetails& pellary) {
    update([&](EmrPatientsState& s) { s.pellary = pellary; });
}

void EmrPatientsCubit::setSelectedPatient(const SearchPatient& patient) {
    update([&](EmrPatientsState& s) { s.patient = patient; });
}

void EmrPatientsCubit::setUploadType(EmrUploadType type) {
    update([&](EmrPatientsState& s) { s.uploadType = type; });
}

void EmrPatientsCubit::setUploadTag(const QString& text) {
    // An emptied tag is stored as no tag.
    update([&](EmrPatientsState& s) { s.uploadTag = text.isEmpty() ? std::nullopt : std::optional(text); });
}

void EmrPatientsCubit::cancelSearchPatient() {
    m_searchToken.cancel(kCancelled);
    // The next search gets a token of its own; with the cancelled one it would be stopped as well.
    m_searchToken = CancelToken();
}

void EmrPatientsCubit::cancelUploadFile() {
    // No upload is named here, so this reaches further than the one this flow started.
    m_dependencies.cancelAllUploads();
}

QString EmrPatientsCubit::emrFileName(const MediaFileEntity& file) const {
    return emrFileName(state(), file);
}

// For type wound, tag "left", the time 1700000000000 and "photo.JPG" this gives
// "wound-left-1700000000000.JPG". Without type and tag only the milliseconds and the extension
// remain, and a file without an extension gets no dot.
QString EmrPatientsCubit::emrFileName(const EmrPatientsState& state, const MediaFileEntity& file) {
    QString name;
    if (state.uploadType) {
        name += toName(*state.uploadType) + QLatin1Char('-');
    }
    if (state.uploadTag && !state.uploadTag->isEmpty()) {
        name += *state.uploadTag + QLatin1Char('-');
    }
    name += QString::number(file.timestamp.toMSecsSinceEpoch());
    const QString suffix = QFileInfo(file.fileName).suffix();
    if (!suffix.isEmpty()) {
        name += QLatin1Char('.') + suffix;
    }
    return name;
}

// Prefers the first identifier whose system contains "HL7" in capitals, then falls back to the
// first identifier of all, then to an empty string.
QString EmrPatientsCubit::targetHl7Id(const SearchPatient& patient) {
    for (const Identifier& identifier : patient.identifiers) {
        if (identifier.system.contains(QLatin1String("HL7"))) {
            return identifier.value;
        }
    }
    return patient.identifiers.isEmpty() ? QString() : patient.identifiers.first().value;
}

QString EmrPatientsCubit::displayName(const SearchPatient& patient) {
    QString text;
    for (const Name& name : patient.names) {
        // `value(0)` gives an empty string for an empty list, so a patient lacking a given or
        // family name causes no out-of-range access.
        text += name.family.value(0) + QLatin1Char(' ') + name.given.value(0);
    }
    return text;
}

namespace {

// Sends the row again until it succeeds or the user stops asking; needs nothing of the flow's
// holder, which is gone once the screens have closed.
Task<> retryLoop(EmrPatientsDependencies dependencies, MediaFileUploadEntity upload) {
    MediaFileUploadEntity current = std::move(upload);
    while (true) {
        // Each round sends the row the last attempt returned, so the manager gets its newest
        // stored form.
        current = co_await dependencies.retryUpload(current);
        if (!isErrorOccurred(current.status)) {
            co_return;
        }
        const bool again = co_await dependencies.askRetryUpload();
        if (!again) {
            co_return;
        }
    }
}

} // namespace

// Asks the retry question in two cases: when no upload row came back, where only a fresh start
// helps, and when the returned row has an error status, where `retryLoop` sends that row again.
Task<> EmrPatientsCubit::uploadFileToEmr() {
    // The upload outlives the flow's screens (the holder's close waits for it); it works on copies.
    const EmrPatientsDependencies dependencies = m_dependencies;
    update([](EmrPatientsState& s) { s.status = StateStatus::request; });
    const EmrPatientsState run = state();
    if (!run.patient || !run.pellary) {
        throw StateError(QStringLiteral("The upload needs a chosen patient and target"));
    }
    MediaFileEntity file = run.mediaFile;
    // A file that cannot be opened as it is gets replaced by a prepared copy, and that copy is
    // what is named and sent below.
    if (!file.canBeOpened()) {
        file = co_await dependencies.preparedFile(file);
    }
    const SearchPatient& patient = *run.patient;
    QString patientName;
    if (!patient.names.isEmpty()) {
        // Given names come first here, all of them: given "Ann", "Marie" and family "Doe" become
        // "Ann Marie Doe". `displayName` puts the family name first and takes one of each.
        patientName = patient.names.first().given.join(QLatin1Char(' ')) + QLatin1Char(' ') +
                      patient.names.first().family.join(QLatin1Char(' '));
    }
    const QString fileName = emrFileName(run, file);
    std::optional<MediaFileUploadEntity> upload;
    try {
        upload = co_await dependencies.uploadFileToEmr(run.pellary->orvoId, fileName, file,
                                                       targetHl7Id(patient), patientName, patient.id);
    } catch (const std::exception& error) {
        // Only logged here, as a handler may not contain `co_await`; the empty `upload` leads to
        // the question below.
        AppLog::error(QStringLiteral("The EMR upload could not start."), error);
    }
    if (!upload) {
        // Nothing was stored to send again: the question is shown all the same, and Retry
        // starts the upload over.
        const bool retry = co_await dependencies.askRetryUpload();
        // Starting over reads the cubit's state again, so it needs a holder that is still open.
        // `retryLoop` does not, as it works on copies.
        if (retry && !isClosed()) {
            co_await uploadFileToEmr();
        } else if (!isClosed()) {
            update([](EmrPatientsState& s) { s.status = StateStatus::success; });
        }
        co_return;
    }
    if (!isErrorOccurred(upload->status)) {
        co_return;
    }
    const bool retry = co_await dependencies.askRetryUpload();
    if (retry) {
        co_await retryLoop(dependencies, *upload);
    }
    if (!isClosed()) {
        update([](EmrPatientsState& s) { s.status = StateStatus::success; });
    }
}

// Sends the row at once and asks only if that attempt fails too.
Task<> EmrPatientsCubit::retryUploadToEmr(MediaFileUploadEntity upload) {
    co_await retryLoop(m_dependencies, std::move(upload));
}

} // namespace orvo
