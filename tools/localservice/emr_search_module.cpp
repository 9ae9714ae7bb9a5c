#include "emr_search_module.h"

#include "local_service.h"

#include <QCryptographicHash>
#include <QDate>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace orvo::localservice {
namespace {

constexpr int kPkcs1Overhead = 11;
constexpr int kBase64Line = 64;

QString q(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

Json fhirPatient(const char* id, const char* given, const char* family, const char* birthDate,
                 const char* mrn) {
    return Json{
        {"resourceType", "Patient"},
        {"gender", "unknown"},
        {"id", id},
        {"birthDate", birthDate},
        {"identifier",
         Json::array({Json{{"system", "urn:oid:1.2.3.4"},
                           {"value", std::string("local-") + id},
                           {"type", {{"coding", Json::array()}}}},
                      Json{{"system", "urn:HL7:v2:MRN"},
                           {"value", mrn},
                           {"type", {{"coding", Json::array({Json{{"system", "v2"}, {"code", "MR"}}})}}}}})},
        {"name", Json::array({Json{{"given", Json::array({given})}, {"family", Json::array({family})}}})}};
}

bool anyContains(const Json& names, const char* key, const QString& text) {
    for (const Json& name : names) {
        for (const Json& part : name.value(key, Json::array())) {
            if (q(part).contains(text, Qt::CaseInsensitive)) {
                return true;
            }
        }
    }
    return false;
}

// A query parameter, its name and value fully decoded (the client encodes the brackets).
QString queryValue(const RestCall& call, const char* name) {
    const QString query = call.request.url().query(QUrl::FullyEncoded);
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const auto decode = [](const QString& part) { return QUrl::fromPercentEncoding(part.toUtf8()); };
        if (decode(pair.left(equals < 0 ? pair.size() : equals)) == QLatin1String(name)) {
            return equals < 0 ? QString() : decode(pair.mid(equals + 1));
        }
    }
    return {};
}

// PKCS#1 v1.5 in blocks of the key's size less the padding, concatenated, base64 in lines.
QString encryptForKey(const QByteArray& plain, const QString& publicKeyPem) {
    const QByteArray pem = publicKeyPem.toUtf8();
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                        &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("the user's public key is not a PEM public key");
    }
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        throw std::runtime_error("cannot start RSA encryption");
    }
    const int blockOut = EVP_PKEY_get_size(key.get());
    const int blockIn = blockOut - kPkcs1Overhead;
    QByteArray cipher;
    for (qsizetype at = 0; at < plain.size(); at += blockIn) {
        const qsizetype length = std::min<qsizetype>(blockIn, plain.size() - at);
        QByteArray block(blockOut, Qt::Uninitialized);
        size_t produced = size_t(blockOut);
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &produced,
                             reinterpret_cast<const unsigned char*>(plain.constData() + at),
                             size_t(length)) <= 0) {
            throw std::runtime_error("RSA encryption failed");
        }
        block.truncate(qsizetype(produced));
        cipher += block;
    }
    const QString text = QString::fromLatin1(cipher.toBase64());
    QString lines;
    for (qsizetype at = 0; at < text.size(); at += kBase64Line) {
        lines += QStringView(text).mid(at, kBase64Line);
        lines += QLatin1Char('\n');
    }
    return lines;
}

// A zlib stream: qCompress's output without its four-byte length prefix.
QByteArray zlibStream(const QByteArray& plain) {
    return qCompress(plain, 9).mid(4);
}

} // namespace

EmrSearchModule::EmrSearchModule(LocalService& service)
    : m_service(service) {
    m_patients = {fhirPatient("p-100", "Ana", "Lopez", "1980-04-02", "MRN-100"),
                  fhirPatient("p-101", "Ben", "Lopez", "1975-11-30", "MRN-101"),
                  fhirPatient("p-102", "Cleo", "Moss", "1990-01-15", "MRN-102")};
}

std::optional<RestReply> EmrSearchModule::handle(const RestCall& call) {
    if (call.method != QLatin1String("GET") || call.path != QLatin1String("/patients/search")) {
        return std::nullopt;
    }
    LocalService::User* user = call.orvoId ? m_service.userById(*call.orvoId) : nullptr;
    if (!user) {
        return errorReply(401, QStringLiteral("Unauthorized"));
    }
    const QString password =
        QString::fromUtf8(QByteArray::fromBase64(queryValue(call, "password").toLatin1()));
    if (password != user->password) {
        return errorReply(403, QStringLiteral("The password does not match"));
    }
    const QString lastName = queryValue(call, "search_by[last_name]").trimmed();
    if (lastName.isEmpty() || queryValue(call, "pellary_orvo_id").toLongLong() == 0) {
        return errorReply(422, QStringLiteral("search_by[last_name] and pellary_orvo_id are required"));
    }
    const QString firstName = queryValue(call, "search_by[first_name]");
    // The client's form writes the date month first (MM/dd/yyyy); the records hold yyyy-MM-dd.
    QString dob = queryValue(call, "search_by[dob]").trimmed();
    if (const QDate picked = QDate::fromString(dob, QStringLiteral("MM/dd/yyyy")); picked.isValid()) {
        dob = picked.toString(Qt::ISODate);
    }
    const QString mrn = queryValue(call, "search_by[mrn]");
    Json list = Json::array();
    for (const Json& patient : m_patients) {
        const Json names = patient.value("name", Json::array());
        bool mrnMatches = mrn.isEmpty();
        for (const Json& identifier : patient.value("identifier", Json::array())) {
            mrnMatches =
                mrnMatches || q(identifier.value("value", Json())).compare(mrn, Qt::CaseInsensitive) == 0;
        }
        if (anyContains(names, "family", lastName) &&
            (firstName.isEmpty() || anyContains(names, "given", firstName)) &&
            (dob.isEmpty() || q(patient.value("birthDate", Json())) == dob) && mrnMatches) {
            list.push_back(patient);
        }
    }
    const QString contentType = queryValue(call, "content_type");
    Json content = list;
    if (contentType == QLatin1String("encrypted+zlib")) {
        content =
            encryptForKey(zlibStream(QByteArray::fromStdString(list.dump())), user->publicKey).toStdString();
    }
    const QString keyHash = QString::fromLatin1(
        QCryptographicHash::hash(user->publicKey.toUtf8(), QCryptographicHash::Md5).toHex());
    return RestReply{200, Json{{"content", content},
                               {"content_type", contentType.toStdString()},
                               {"pk_hash", keyHash.toStdString()},
                               {"search_uuid", queryValue(call, "search_uuid").toStdString()},
                               {"page", 1},
                               {"total_pages", 1},
                               {"total_count", list.size()},
                               {"per_page", 20},
                               {"emr_source",
                                {{"orvo_id", queryValue(call, "pellary_orvo_id").toStdString()},
                                 {"name", "EMR"},
                                 {"device_uuid", "emr-device"},
                                 {"pub_key", user->publicKey.toStdString()},
                                 {"pk_hash", keyHash.toStdString()}}}}};
}

std::optional<RestReply> EmrSearchModule::control(const QString& method, const QString& path,
                                                  const QByteArray& raw) {
    if (path != QLatin1String("/__test/emr/seed")) {
        return std::nullopt;
    }
    const Json body = Json::parse(raw.constBegin(), raw.constEnd(), nullptr, false);
    if (method != QLatin1String("POST") || !body.is_object() || !body.contains("patients") ||
        !body["patients"].is_array()) {
        return errorReply(400, QStringLiteral("patients must be a list"));
    }
    m_patients.assign(body["patients"].begin(), body["patients"].end());
    return RestReply{200, Json::object()};
}

} // namespace orvo::localservice
