// The patient search carries the user's password in its query, as the server
// expects it; neither the request log nor any error text may show it.
#include "api/apis/emr_api.h"
#include "api/support/api_environment.h"
#include "foundation/log/app_log.h"
#include "support/test_support.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class EmrSearchTest : public test::LoggedNetworkingTest {};

TEST_F(EmrSearchTest, PasswordReachesTheServerButNoLogOrErrorText) {
    // Base64 text holds "+", "/" and "=", which are written differently once encoded.
    const QString password = QStringLiteral("c2VhcmNoLVBhc3M+/9Qw==");
    const QStringList forms{password, QString::fromUtf8(QUrl::toPercentEncoding(password)),
                            QStringLiteral("c2VhcmNoLVBhc3M")};
    SearchPatientsRequest request;
    request.searchUuid = QStringLiteral("s-1");
    request.password = password;
    request.searchBy.lastName = QStringLiteral("Ann");
    request.contentType = QStringLiteral("patients");
    request.pellaryOrvoId = 7;

    Networking::setInstance(networkingFor(*service, test::signInTokens(*service)));
    QStringList errorTexts;
    try {
        test::await(EmrAPI::searchPatients(request, {}));
        ADD_FAILURE() << "the password is not the user's: the reply is an error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::badResponse);
        // The stand-in decoded the query's password and compared it: it arrived whole.
        EXPECT_EQ(error.statusCode(), 403);
        errorTexts << error.toString() << error.message() << error.cause();
    }
    const Json requests = service->requestsTo(QStringLiteral("/patients/search"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"]["password"], "<masked>") << "the stand-in's record masks it";
    EXPECT_EQ(requests[0]["query"]["search_by[last_name]"], "Ann");

    // With the service gone the failure is the transport's own text.
    service.reset();
    try {
        test::await(EmrAPI::searchPatients(request, {}));
        ADD_FAILURE() << "no service: the request fails";
    } catch (const HttpError& error) {
        EXPECT_NE(error.kind(), HttpErrorKind::badResponse);
        errorTexts << error.toString() << error.message() << error.cause();
    }

    const QString log = logText();
    ASSERT_TRUE(log.contains(QStringLiteral("/patients/search")));
    for (const QString& text : errorTexts + QStringList{log}) {
        EXPECT_FALSE(text.contains(QStringLiteral("search_uuid"))) << text.toStdString();
        for (const QString& form : forms) {
            EXPECT_FALSE(text.contains(form)) << text.toStdString();
        }
    }
}

} // namespace
} // namespace orvo
