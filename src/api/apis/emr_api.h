#pragma once

#include "api/apis/files_api.h"
#include "api/http/cancel_token.h"
#include "api/http/http_response.h"
#include "domain/emr/search_patient.h"
#include "domain/json/json.h"
#include "foundation/async/task.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvo {

struct SearchBy {
    std::optional<QString> firstName;
    QString lastName;
    std::optional<QString> dob;
    std::optional<QString> mrn;
    bool myPatientsOnly = false;

    // "last_name" and "my_patients_only" always; the others when set.
    Json toMap() const;
};

struct SearchPatientsRequest {
    QString searchUuid;
    QString password; // base64 of the user's password: a secret, never logged
    SearchBy searchBy;
    QString contentType;
    qint64 pellaryOrvoId = 0;
    qint64 page = 1;
    qint64 perPage = 20;

    Json toMap() const;
    // The query parameters, "search_by" as bracketed keys.
    QList<QPair<QString, QString>> toQuery() const;
};

// The patients of a search reply. "content" is the list itself or the base64 text
// of its JSON, zlib-compressed and encrypted for the user's RSA key.
struct SearchPatientsResponse {
    QList<SearchPatient> patients;

    // Throws JsonReadError on a reply that fails the checks, StateError without a
    // key pair, CryptoError when the content cannot be decrypted or inflated.
    static SearchPatientsResponse fromMap(const Json& map);
    // The same with the content opened by `decrypt` (base64 text to the plain JSON list).
    static SearchPatientsResponse fromMap(const Json& map,
                                          const std::function<QString(const QString&)>& decrypt);
    // The reply's content is the encrypted text, not the list.
    static bool isEncrypted(const Json& map);
};

// The EMR patient search and uploads of stored files to a patient record.
class EmrAPI {
public:
    // GET "/patients/search". The password travels in the query as the server
    // expects; the request log masks it and no error text quotes the query.
    static Task<SearchPatientsResponse> searchPatients(SearchPatientsRequest request,
                                                       CancelToken cancelToken);
    // POST "/files/emr_upload".
    static Task<ResponseData> uploadFileToEmr(UploadFileToEmrRequest request, CancelToken cancelToken);
};

} // namespace orvo
