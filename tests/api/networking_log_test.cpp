#include "api/networking/networking_log.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(NetworkingLogTest, SecretKeysAreRecognisedInAnySpelling) {
    for (const char* key :
         {"secret",        "password",         "access_token",      "refresh_token",      "privkey",
          "pn_token",      "voip_pn_token",    "new_password",      "newPassword",        "accessToken",
          "Authorization", "verification_key", "verification_code", "confirmation_token", "pin",
          "pin_code",      "pastPins",         "private_key",       "privateKey",         "encryption_key",
          "key",           "passphrase",       "X-Access-Token"}) {
        EXPECT_TRUE(NetworkingLog::isSecretKey(QString::fromUtf8(key))) << key;
    }
    for (const char* key : {"identifier", "orvo_id", "pubkey", "public_key", "xhash", "pk_hash", "subject",
                            "message", "pinned", "shipping", "keyboard_layout", "device_uuid", "email"}) {
        EXPECT_FALSE(NetworkingLog::isSecretKey(QString::fromUtf8(key))) << key;
    }
}

TEST(NetworkingLogTest, MasksAtAnyDepthAndLeavesTheOriginal) {
    const Json body{{"identifier", "a@b.c"},
                    {"secret", "pw"},
                    {"data", {{{"privkey", {{"nested", "x"}}}, {"pubkey", "P"}}, {{"password", nullptr}}}},
                    {"user", {{"access_token", 42}}}};
    const Json masked = NetworkingLog::hideDataSecrets(body);
    EXPECT_EQ(NetworkingLog::textForm(masked),
              QStringLiteral("{identifier: a@b.c, secret: <SECRET>, data: [{privkey: <SECRET>, pubkey: P}, "
                             "{password: <SECRET>}], user: {access_token: <SECRET>}}"));
    EXPECT_EQ(body["secret"], "pw");
    EXPECT_EQ(NetworkingLog::hideTextSecrets(QStringLiteral(R"({"refresh_token":"r"})")),
              QStringLiteral("{refresh_token: <SECRET>}"));
    EXPECT_EQ(NetworkingLog::hideTextSecrets(QStringLiteral("<html>secret</html>")),
              QStringLiteral("<html>secret</html>"));
}

RequestOptions request(const QString& method, const QString& path) {
    RequestOptions options;
    options.method = method;
    options.baseUrl = QStringLiteral("https://h/api/apps/v2");
    options.path = path;
    options.extra = Json{{"requestUuid", "u-1"}, {"requestedAt", 0}};
    return options;
}

TEST(NetworkingLogTest, RequestLineEncodesTheMaskedQueryAsOneComponent) {
    RequestOptions options = request(QStringLiteral("GET"), QStringLiteral("/patients/search"));
    options.queryParameters = {{QStringLiteral("a"), QStringLiteral("1")},
                               {QStringLiteral("b"), QStringLiteral("x y")}};
    EXPECT_EQ(NetworkingLog::plainRequestOptions(options),
              QStringLiteral("GET https://h/api/apps/v2/patients/search?a%3D1%26b%3Dx%20y UUID: u-1"));
    options.queryParameters = {{QStringLiteral("name"), QStringLiteral("Ann")},
                               {QStringLiteral("password"), QStringLiteral("hunter2")}};
    const QString line = NetworkingLog::plainRequestOptions(options, 1250);
    EXPECT_EQ(line,
              QStringLiteral("GET https://h/api/apps/v2/patients/search?name%3DAnn%26password%3D%3CSECRET%3E "
                             "UUID: u-1 Time: [0:00:01.250000]"));
}

TEST(NetworkingLogTest, DurationsAndCuts) {
    EXPECT_EQ(NetworkingLog::formatDuration(0), QStringLiteral("0:00:00.000000"));
    EXPECT_EQ(NetworkingLog::formatDuration(3723004), QStringLiteral("1:02:03.004000"));
    const QString exact(1024, QLatin1Char('x'));
    EXPECT_EQ(NetworkingLog::cut(exact), exact);
    EXPECT_EQ(NetworkingLog::cut(exact + QLatin1Char('y')), exact + QStringLiteral("...(1 more)"));
}

TEST(NetworkingLogTest, ResponsePartCountsItsPrefix) {
    HttpResponse response;
    response.requestOptions = request(QStringLiteral("GET"), QStringLiteral("/x"));
    const QString prefix = QStringLiteral(" Response Data: ");
    response.data = QString(1024 - prefix.size(), QLatin1Char('a'));
    EXPECT_TRUE(NetworkingLog::plainResponse(response).endsWith(prefix + std::get<QString>(response.data)));
    response.data = QString(1025 - prefix.size(), QLatin1Char('a'));
    EXPECT_TRUE(NetworkingLog::plainResponse(response).endsWith(QStringLiteral("a...(1 more)")));
    response.data = QByteArray(5000, '\0');
    EXPECT_TRUE(
        NetworkingLog::plainResponse(response).endsWith(QStringLiteral(" Response Data: DATA LENGTH: 5000")));
}

TEST(NetworkingLogTest, BodiesOfEveryKind) {
    RequestOptions options = request(QStringLiteral("POST"), QStringLiteral("/sign_in"));
    options.data = Json{{"identifier", "a"}, {"secret", "pw"}};
    EXPECT_TRUE(NetworkingLog::plainRequestOptions(options).endsWith(
        QStringLiteral(" UUID: u-1 Data: {identifier: a, secret: <SECRET>}")));
    FormData form;
    form.addField(QStringLiteral("subject"), QStringLiteral("S"));
    form.addField(QStringLiteral("password"), QStringLiteral("pw"));
    form.addFile(FormFile{QStringLiteral("attachment"), QStringLiteral("r.zip"),
                          QStringLiteral("archive/zip"), QByteArray(12, 'z')});
    options.data = form;
    EXPECT_TRUE(NetworkingLog::plainRequestOptions(options).endsWith(QStringLiteral(
        " Data: {subject: S, password: <SECRET>} Files: [{r.zip 12 Bytes Type: archive/zip}]")));
}

TEST(NetworkingLogTest, ErrorLineKeepsAnHtmlBodyWhole) {
    HttpResponse response;
    response.requestOptions = request(QStringLiteral("GET"), QStringLiteral("/x"));
    response.statusCode = 500;
    response.data = QStringLiteral("<html>") + QString(2000, QLatin1Char('e')) + QStringLiteral("</html>");
    const QString line = NetworkingLog::errorLine(HttpError::badResponse(response));
    EXPECT_TRUE(line.startsWith(QStringLiteral("ERROR GET https://h/api/apps/v2/x UUID: u-1 Time: [")));
    EXPECT_TRUE(
        line.contains(QStringLiteral(" Error message: Http status error [500] Response data <html>")));
    EXPECT_TRUE(line.endsWith(QString(2000, QLatin1Char('e')) + QStringLiteral("</html>")));

    response.data = Json{{"error", {{"message", "m"}}}, {"access_token", "t"}};
    EXPECT_TRUE(
        NetworkingLog::errorLine(HttpError::badResponse(response))
            .endsWith(QStringLiteral(" Response data {error: {message: m}, access_token: <SECRET>}")));
}

} // namespace
} // namespace orvo
