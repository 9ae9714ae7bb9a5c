#pragma once

#include "api/http/cancel_token.h"
#include "database/app/app_user_entity.h"
#include "database/entities/media_file_entity.h"
#include "database/entities/media_file_upload_entity.h"
#include "domain/contacts/pellary_details.h"
#include "domain/emr/search_patient.h"
#include "domain/emr/search_patients_criteria.h"
#include "domain/values/state_status.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"
#include "ui/sheets/pellary_list_sheet.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvo {

class Navigator;

// The kinds of EMR upload; the value name starts the uploaded file's name.
enum class EmrUploadType {
    wound,
    insurance,
    preAuthorization,
    image,
    referral,
    facesheet,
    prescription,
    consent,
    other
};
QString toName(EmrUploadType type);
inline constexpr EmrUploadType kEmrUploadTypes[] = {
    EmrUploadType::wound,        EmrUploadType::insurance, EmrUploadType::preAuthorization,
    EmrUploadType::image,        EmrUploadType::referral,  EmrUploadType::facesheet,
    EmrUploadType::prescription, EmrUploadType::consent,   EmrUploadType::other};

// The criteria of the search form in the order they were added, each with its raw text.
using EmrSearchForm = std::vector<std::pair<SearchPatientsCriteria, QString>>;

struct EmrPatientsState {
    StateStatus status = StateStatus::initial;
    QList<PellaryDetails> pellaryList;
    AppUserEntity user;
    MediaFileEntity mediaFile;
    std::optional<PellaryDetails> pellary;
    bool myPatientsOnly = false;
    EmrSearchForm form{{SearchPatientsCriteria::lastName, QString()}};
    std::optional<SearchPatient> patient;
    QList<SearchPatient> searchPatients;
    std::optional<EmrUploadType> uploadType;
    std::optional<QString> uploadTag;
    bool myPatientsOnlyFilter = false;
    bool uploadTypeAndTagVisible = false;

    const QString* formValue(SearchPatientsCriteria criterion) const;
    bool operator==(const EmrPatientsState&) const = default;
};

// What the flow reaches beyond the messaging service's search: the cloud-store targets and
// the remembered default, the uploads, the prepared copy of the file and the questions shown
// over whatever screen is up.
struct EmrPatientsDependencies {
    std::function<Task<QList<PellaryDetails>>()> activeTargets;
    std::function<Task<std::optional<QString>>()> rememberedDefault;
    // Keeps the target the sheet's "default" control marks (the id as decimal text).
    std::function<Task<>(QString)> rememberDefault;
    std::function<Task<MediaFileEntity>(MediaFileEntity)> preparedFile;
    // Target id, file name, file, HL7 id, patient name, patient id: the stored upload row.
    std::function<Task<MediaFileUploadEntity>(qint64, QString, MediaFileEntity, QString, QString, QString)>
        uploadFileToEmr;
    std::function<Task<MediaFileUploadEntity>(MediaFileUploadEntity)> retryUpload;
    std::function<void()> cancelAllUploads;
    // The upload-failed question; true for Retry.
    std::function<Task<bool>()> askRetryUpload;
    // An alert with a title and a message key.
    std::function<Task<>(QString titleKey, QString messageKey)> alert;
    // The confirmation's preview of the file (the attachment viewer, with the chat messages
    // left as they are); the application fills it, as the viewer lives above this layer.
    std::function<QWidget*(const MediaFileEntity&, Navigator&)> filePreview;

    // Over the cloud-store manager, the user's secure store and the in-app modals; the
    // manager must be installed when an upload runs (it is while somebody is signed in).
    static EmrPatientsDependencies real(std::shared_ptr<class MediaFileManager> media);
};

// One run of the EMR upload: targets, search criteria and results, the chosen patient, type
// and tag, and the start of the upload. The password goes into the search request only.
class EmrPatientsCubit : public Cubit<EmrPatientsState> {
public:
    static inline const QString kSearchError = QStringLiteral("Error while requesting search patients.");
    static inline const QString kCancelled = QStringLiteral("Search is cancelled.");

    EmrPatientsCubit(AppUserEntity user, MediaFileEntity mediaFile, bool myPatientsOnlyFilter,
                     bool uploadTypeAndTagVisible, EmrPatientsDependencies dependencies);
    ~EmrPatientsCubit() override;

    Task<> load();
    // True when the request succeeded (also with no patients); failures show their dialog.
    Task<bool> search();
    void setFormValue(SearchPatientsCriteria criterion, const QString& text);
    void removeFormValue(SearchPatientsCriteria criterion);
    void setMyPatients(bool value);
    void setPellary(const PellaryDetails& pellary);
    void setSelectedPatient(const SearchPatient& patient);
    void setUploadType(EmrUploadType type);
    void setUploadTag(const QString& text);
    void cancelSearchPatient();
    void cancelUploadFile();
    // Starts the upload; a failed one asks to retry (again after each failed retry).
    Task<> uploadFileToEmr();
    Task<> retryUploadToEmr(MediaFileUploadEntity upload);

    // The name the uploaded copy gets: type, tag, the file's milliseconds, the extension.
    QString emrFileName(const MediaFileEntity& file) const;
    static QString emrFileName(const EmrPatientsState& state, const MediaFileEntity& file);
    static QString targetHl7Id(const SearchPatient& patient);
    // For each name entry its first family name, a space and its first given name.
    static QString displayName(const SearchPatient& patient);

    // The remembered default target, read and written by the target sheet.
    std::shared_ptr<PellaryDefaultStore> defaultStore() const { return m_defaultStore; }
    // The preview of the file for the confirmation, or null when the flow was given none.
    QWidget* makeFilePreview(Navigator& navigator) const {
        return m_dependencies.filePreview ? m_dependencies.filePreview(state().mediaFile, navigator)
                                          : nullptr;
    }

private:
    void update(const std::function<void(EmrPatientsState&)>& change);

    EmrPatientsDependencies m_dependencies;
    std::shared_ptr<PellaryDefaultStore> m_defaultStore;
    CancelToken m_searchToken;
};

} // namespace orvo
