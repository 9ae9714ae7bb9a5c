/*
 * Searches for patients and sends stored files to a patient record. A search request is built as
 * nested JSON and flattened into query parameters; the reply holds the patients as a list or as
 * encrypted text. searchPatients looks at the raw reply first, reads a plain list in place and
 * hands an encrypted one to a worker. Both ways go through the same fromMap checks and differ only
 * in the decrypt function passed in.
 */
#include "api/apis/emr_api.h"

#include "api/networking/networking.h"
#include "domain/emr/emr_source.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/crypto/crypto_rsa.h"
#include "foundation/crypto/crypto_util.h"

#include <QCoro/QCoroFuture>

#include <utility>

namespace orvo {

Json SearchBy::toMap() const {
    Json map = Json::object();
    map["last_name"] = lastName.toStdString();
    map["my_patients_only"] = myPatientsOnly;
    if (firstName) {
        map["first_name"] = firstName->toStdString();
    }
    if (dob) {
        map["dob"] = dob->toStdString();
    }
    if (mrn) {
        map["mrn"] = mrn->toStdString();
    }
    return map;
}

// The map contains the password, so it is as secret as the request itself. "search_by" stays
// nested here and is flattened by toQuery.
Json SearchPatientsRequest::toMap() const {
    Json map = Json::object();
    map["search_uuid"] = searchUuid.toStdString();
    map["password"] = password.toStdString();
    map["search_by"] = searchBy.toMap();
    map["content_type"] = contentType.toStdString();
    map["pellary_orvo_id"] = pellaryOrvoId;
    map["page"] = page;
    map["per_page"] = perPage;
    return map;
}

QList<QPair<QString, QString>> SearchPatientsRequest::toQuery() const {
    QList<QPair<QString, QString>> query;
    // Text is passed as it is, because dump would put quotes around it. Numbers and booleans use
    // their JSON form, such as 20 or false.
    const auto text = [](const Json& value) {
        return value.is_string() ? json::toQString(value) : json::dump(value);
    };
    const Json map = toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        // A last name of Smith comes out as search_by[last_name]=Smith. Only one level is opened,
        // which is as deep as toMap nests.
        if (it->is_object()) {
            for (auto inner = it->begin(); inner != it->end(); ++inner) {
                query.append({key + QLatin1Char('[') + QString::fromStdString(inner.key()) + QLatin1Char(']'),
                              text(inner.value())});
            }
        } else {
            query.append({key, text(it.value())});
        }
    }
    return query;
}

// CryptoUtil is reached only when the function is called, which happens for text content alone, so
// a plain list needs no key pair.
SearchPatientsResponse SearchPatientsResponse::fromMap(const Json& map) {
    return fromMap(map,
                   [](const QString& text) { return CryptoUtil::instance()->decryptFromBase64ZLib(text); });
}

// Answers false, without throwing, for a reply that is no object or has no "content". Such a reply
// then goes to fromMap, whose checks raise the error.
bool SearchPatientsResponse::isEncrypted(const Json& map) {
    if (!map.is_object()) {
        return false;
    }
    const auto content = map.find("content");
    return content != map.end() && content->is_string();
}

SearchPatientsResponse
SearchPatientsResponse::fromMap(const Json& map, const std::function<QString(const QString&)>& decrypt) {
    // A copy, because "content" is replaced below by the opened list.
    Json reply = json::requireObjectValue(map, "reply");
    const Json& content = json::require(reply, "content");
    Json patients;
    if (content.is_array()) {
        patients = content;
    } else if (content.is_string()) {
        const QString plain = decrypt(json::toQString(content));
        patients = json::parse(plain);
        // requireArray checks a key of an object, so the list is wrapped for the test. It throws
        // when the decrypted text is valid JSON but not a list.
        json::requireArray(Json{{"patients", patients}}, "patients");
    } else {
        throw JsonReadError(QStringLiteral("content"), QStringLiteral("is neither a list nor a text"));
    }
    // This ends the life of the `content` reference taken above; from here on only `patients` may
    // be used.
    reply.erase("content");
    reply["patients"] = patients;

    // These reads matter only for their checks. A reply lacking one of the keys is refused, though
    // the response keeps nothing but the patients.
    json::requireString(reply, "content_type");
    json::requireString(reply, "pk_hash");
    json::requireString(reply, "search_uuid");
    json::requireInt(reply, "page");
    json::requireInt(reply, "total_pages");
    json::requireInt(reply, "total_count");
    json::requireInt(reply, "per_page");
    EmrSource::fromJson(json::requireObject(reply, "emr_source"));

    SearchPatientsResponse response;
    for (const Json& patient : json::requireArray(reply, "patients")) {
        response.patients.append(SearchPatient::fromMap(json::requireObjectValue(patient, "patients")));
    }
    return response;
}

Task<SearchPatientsResponse> EmrAPI::searchPatients(SearchPatientsRequest request, CancelToken cancelToken) {
    const auto networking = Networking::requireInstance();
    // The reader returns the reply unchanged, so that its form can be judged before anything is
    // parsed.
    Json reply = co_await networking->get<Json>(
        QStringLiteral("/patients/search"), [](const Json& map) { return map; }, request.toQuery(),
        std::move(cancelToken));
    if (!SearchPatientsResponse::isEncrypted(reply)) {
        co_return SearchPatientsResponse::fromMap(reply);
    }
    // An encrypted page is one private-key operation per block and an inflate: on a worker,
    // with the key copied in (reference-counted and only read); the reply's own error
    // comes back to this thread as it was thrown.
    const RsaPrivateKey key = CryptoUtil::instance()->privateKey();
    // The closure owns the reply and the key. The inner function may refer to the key because
    // fromMap calls it before returning.
    co_return co_await runOnWorker([reply = std::move(reply), key] {
        return SearchPatientsResponse::fromMap(
            reply, [&key](const QString& text) { return CryptoRsa::decryptFromBase64ZLib(text, key); });
    });
}

Task<ResponseData> EmrAPI::uploadFileToEmr(UploadFileToEmrRequest request, CancelToken cancelToken) {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->postRawForm(QStringLiteral("/files/emr_upload"),
                                               FilesAPI::emrForm(request), std::nullopt,
                                               std::move(cancelToken));
}

} // namespace orvo
