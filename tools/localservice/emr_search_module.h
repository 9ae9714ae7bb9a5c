#pragma once

#include "rest_module.h"

#include <vector>

namespace orvo::localservice {

class LocalService;

// The EMR patient search: GET /patients/search with "search_uuid", "password" (base64 of the
// user's account password), "search_by[last_name]" (required), "search_by[first_name]",
// "search_by[dob]", "search_by[mrn]", "search_by[my_patients_only]", "content_type",
// "pellary_orvo_id", "page", "per_page". Patients match when a family name contains the last
// name (and a given name the first name, the birth date the dob, as yyyy-MM-dd or MM/dd/yyyy,
// an identifier the mrn),
// without regard to case. With content_type "encrypted+zlib" the reply's "content" is the
// JSON list, zlib-compressed, RSA-encrypted for the user's public key and base64 in lines;
// otherwise the list itself. A wrong password answers 403.
// Controls below /__test/emr:
//   POST seed {"patients": [FHIR patient, ...]} (replacing the list)
class EmrSearchModule : public RestModule {
public:
    explicit EmrSearchModule(LocalService& service);

    std::optional<RestReply> handle(const RestCall& call) override;
    std::optional<RestReply> control(const QString& method, const QString& path,
                                     const QByteArray& body) override;

private:
    LocalService& m_service;
    std::vector<Json> m_patients;
};

} // namespace orvo::localservice
