/*
 * Checks the text that NetworkingLog produces for requests, responses and errors, above all what
 * it leaves out. The first tests feed it single keys and bodies; later ones build RequestOptions,
 * HttpResponse and HttpError values, starting from the request() helper, and compare the finished
 * line or its end. Bodies can take two routes that have to agree: maskedText in one pass, and
 * hideDataSecrets followed by textForm. Many expected strings are exact, so a change to spacing,
 * key order, rounding or cut length in the log format shows up here.
 */
#include "api/networking/networking_log.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(NetworkingLogTest, SecretKeysAreRecognisedInAnySpelling) {
    // The second round is answered from what the first one found.
    for (int round = 0; round < 2; ++round) {
        // The spellings mix snake case, camel case and header style, so the match must hold
        // whatever the case of the secret part: "accessToken" and "pastPins" have it capitalised,
        // "privkey" in lower case. "pinned" is listed because containing "pin" is enough.
        for (const char* key : {"secret",
                                "password",
                                "access_token",
                                "refresh_token",
                                "privkey",
                                "pn_token",
                                "voip_pn_token",
                                "new_password",
                                "newPassword",
                                "accessToken",
                                "Authorization",
                                "verification_key",
                                "verification_code",
                                "confirmation_token",
                                "pin",
                                "pin_code",
                                "pastPins",
                                "private_key",
                                "privateKey",
                                "encryption_key",
                                "key",
                                "passphrase",
                                "X-Access-Token",
                                "api_key",
                                "apiKey",
                                "session_id",
                                "sessionKey",
                                "cookie",
                                "credentials",
                                "auth",
                                "code",
                                "mfa_code",
                                "file_key",
                                "encrypted_key",
                                "symmetricKey",
                                "jwt",
                                "bearer",
                                "X-Session-Token",
                                "pubkey",
                                "pinned"}) {
            EXPECT_TRUE(NetworkingLog::isSecretKey(QString::fromUtf8(key))) << key;
        }
        // Anything containing a secret-like part is hidden (public keys too: failing closed
        // costs a log detail, failing open a secret).
        for (const char* key : {"identifier", "orvo_id", "xhash", "pk_hash", "subject", "message",
                                "device_uuid", "email", "display_name", "status"}) {
            // These names have to stay readable. A new secret-like part that happens to occur in
            // one of them, such as "hash" in "pk_hash", would fail here.
            EXPECT_FALSE(NetworkingLog::isSecretKey(QString::fromUtf8(key))) << key;
        }
    }
}

TEST(NetworkingLogTest, MasksAtAnyDepthAndLeavesTheOriginal) {
    // The braces under "data" make an array of two objects, so masking has to pass through an
    // object, an array and an object again. A secret key hides its whole value whatever the type:
    // an object, a null and the number 42 all become <SECRET>.
    const Json body{{"identifier", "a@b.c"},
                    {"secret", "pw"},
                    {"data", {{{"privkey", {{"nested", "x"}}}, {"pubkey", "P"}}, {{"password", nullptr}}}},
                    {"user", {{"access_token", 42}}}};
    const Json masked = NetworkingLog::hideDataSecrets(body);
    const QString expected = QStringLiteral(
        "{identifier: <5 chars>, secret: <SECRET>, data: [{privkey: <SECRET>, pubkey: <SECRET>}, "
        "{password: <SECRET>}], user: {access_token: <SECRET>}}");
    EXPECT_EQ(NetworkingLog::textForm(masked), expected);
    EXPECT_EQ(NetworkingLog::maskedText(body), expected);
    // Masking must leave its argument alone: the body still holds the real password after both
    // forms were made.
    EXPECT_EQ(body["secret"], "pw");
    // The one-pass form gives what the masked copy gives.
    for (const Json& value : {Json(nullptr), Json(3.5), Json("plain"), Json::array(), Json::object(),
                              Json{{"note", R"( {"token":"t","list":[{"pin":1}]})"}, {"n", {1, "[2]", "[x"}}},
                              Json{{"data", {{"attributes", {{"min_password_characters", 10}}}}}}}) {
        // The values cover bare scalars, empty containers and strings that look like JSON, whole
        // ("[2]") or broken ("[x"), where the two routes could most easily drift apart. The dump
        // names the failing value, since every round uses this same assertion.
        EXPECT_EQ(NetworkingLog::maskedText(value),
                  NetworkingLog::textForm(NetworkingLog::hideDataSecrets(value)))
            << value.dump();
    }
    // Text that parses as JSON is masked key by key, as a Json body would be.
    EXPECT_EQ(NetworkingLog::hideTextSecrets(QStringLiteral(R"({"refresh_token":"r"})")),
              QStringLiteral("{refresh_token: <SECRET>}"));
    // Text that does not parse gives nothing but its length, here 6 + 6 + 7 = 19 characters.
    EXPECT_EQ(NetworkingLog::hideTextSecrets(QStringLiteral("<html>secret</html>")),
              QStringLiteral("TEXT LENGTH: 19"));
    // A content type, when given, takes the place of the word TEXT. The form body is not split
    // into its pairs, so it too is reduced to its 19 characters.
    EXPECT_EQ(NetworkingLog::hideTextSecrets(QStringLiteral("password=pw&token=t"),
                                             QStringLiteral("application/x-www-form-urlencoded")),
              QStringLiteral("application/x-www-form-urlencoded LENGTH: 19"));
}

// Gives the tests one host, UUID and start time, so that expected lines can be written out in
// full. Callers add the query, body or content type afterwards.
RequestOptions request(const QString& method, const QString& path) {
    RequestOptions options;
    options.method = method;
    options.baseUrl = QStringLiteral("https://h/api/apps/v2");
    options.path = path;
    options.extra = Json{{"requestUuid", "u-1"}, {"requestedAt", 0}};
    return options;
}

TEST(NetworkingLogTest, RequestLineNeverCarriesAQuery) {
    RequestOptions options = request(QStringLiteral("GET"), QStringLiteral("/patients/search"));
    options.queryParameters = {{QStringLiteral("name"), QStringLiteral("Ann")},
                               {QStringLiteral("password"), QStringLiteral("hunter2")}};
    // 1250 is in milliseconds and prints with six decimals. The query parameters are missing from
    // the expected line altogether, names as well as values.
    EXPECT_EQ(NetworkingLog::plainRequestOptions(options, 1250),
              QStringLiteral("GET https://h/api/apps/v2/patients/search UUID: u-1 Time: [0:00:01.250000]"));
    // A query written into the path goes too.
    options = request(QStringLiteral("GET"), QStringLiteral("/x?password=hunter2&token=t"));
    // Without the second argument the line has no Time part. Everything from the "?" on is gone,
    // not just the values of secret keys.
    EXPECT_EQ(NetworkingLog::plainRequestOptions(options),
              QStringLiteral("GET https://h/api/apps/v2/x UUID: u-1"));
}

// Puts one marker string into a path query, JSON bodies, a form text, a multipart field, a broken
// reply and a large page, gathers the line logged for each, and searches them all at the end. A
// further kind of body is covered by adding its line to `lines`.
TEST(NetworkingLogTest, EveryMaskedFormKeepsItsSecretsOutOfTheLog) {
    const QString planted = QStringLiteral("PLANTED-SECRET");
    const std::string p = planted.toStdString();
    QStringList lines;
    RequestOptions options = request(QStringLiteral("POST"), QStringLiteral("/x?token=") + planted);
    // "nested" holds JSON already turned into text, so its "password" is not a key of this body.
    // The string has to be masked as a text for the marker to disappear.
    options.data = Json{{"nested", Json{{"password", p}}.dump()},
                        {"api_key", p},
                        {"apiKey", p},
                        {"session_id", p},
                        {"sessionKey", p},
                        {"cookie", p},
                        {"credentials", {{"user", p}}},
                        {"auth", p},
                        {"mfa_code", p},
                        {"file_key", p},
                        {"encrypted_key", p},
                        {"symmetricKey", p},
                        {"jwt", p},
                        {"bearer", p}};
    lines << NetworkingLog::plainRequestOptions(options);
    options.data = QStringLiteral("password=") + planted;
    options.contentType = QStringLiteral("application/x-www-form-urlencoded");
    lines << NetworkingLog::plainRequestOptions(options);
    FormData form;
    // The marker sits in JSON text inside the field's value, not under a field that is itself
    // named after a secret.
    form.addField(QStringLiteral("payload"), QStringLiteral(R"({"token": "%1"})").arg(planted));
    options.data = form;
    lines << NetworkingLog::plainRequestOptions(options);

    HttpResponse response;
    response.requestOptions = request(QStringLiteral("POST"), QStringLiteral("/sign_in"));
    response.statusCode = 500;
    response.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    // A JSON reply cut short parses as nothing: it is not logged at all.
    response.data = QStringLiteral(R"({"access_token": "%1", "password": "%1", "us)").arg(planted);
    // The same reply goes through both the error form and the plain response form. It stops inside
    // a key, so it has readable secrets but no complete structure to mask by.
    lines << NetworkingLog::errorLine(HttpError::badResponse(response))
          << NetworkingLog::plainResponse(response);
    response.headers.set(QStringLiteral("Content-Type"), QStringLiteral("text/html"));
    response.data =
        QStringLiteral("<html>") + QString(3000000, QLatin1Char('e')) + planted + QStringLiteral("</html>");
    lines << NetworkingLog::errorLine(HttpError::badResponse(response));
    // 6 + 3000000 + 14 + 7 = 3000027: the length counts the whole page, marker included, though
    // none of the page is printed.
    EXPECT_TRUE(lines.last().contains(QStringLiteral("text/html LENGTH: 3000027")))
        << lines.last().toStdString();

    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(planted)) << line.toStdString();
        // A line has to stay short whatever the size of the body, and the page above has three
        // million characters.
        EXPECT_LE(line.size(), 2100) << line.left(200).toStdString();
    }
}

// Replies and requests carry patients' names, addresses, services and messages: a log
// line keeps a body's keys, numbers and flags, and of every text its length only.
TEST(NetworkingLogTest, NoTextOfABodyReachesALine) {
    // The line break in the address counts as one of its 23 characters. The notes are JSON kept as
    // a string: they are measured as one text of 34 characters, not opened and masked by key.
    const Json schedule{{"data",
                         {{{"id", 1},
                           {"patient_name", "Pat Doe"},
                           {"address", "4 Mill Lane\nSpringfield"},
                           {"services", {{{"name", "Wound care"}}}},
                           {"completed", false},
                           {"notes", R"({"text": "Allergic to penicillin"})"}}}}};
    HttpResponse response;
    response.requestOptions = request(QStringLiteral("POST"), QStringLiteral("/get_visit_schedules"));
    // The request's own body is filled too, so the loop at the end also catches a response line
    // that quotes what was sent.
    response.requestOptions.data = Json{{"text", "Your results are normal"}};
    response.data = schedule;
    const QString line = NetworkingLog::plainResponse(response);
    EXPECT_TRUE(line.contains(QStringLiteral(
        "Response Data: {data: [{id: 1, patient_name: <7 chars>, address: <23 chars>, services: [{name: "
        "<10 chars>}], completed: false, notes: <34 chars>}]}")))
        << line.toStdString();
    response.statusCode = 404;
    // The message repeats the patient's name, so the error line is held to the same rule as the
    // response line.
    response.data = Json{{"error", {{"message", "No patient Pat Doe"}}}};
    const QString error = NetworkingLog::errorLine(HttpError::badResponse(response));
    for (const QString& text : {line, error}) {
        for (const char* planted :
             {"Pat Doe", "Mill Lane", "Wound care", "penicillin", "results are normal"}) {
            EXPECT_FALSE(text.contains(QLatin1String(planted))) << planted;
        }
    }
}

TEST(NetworkingLogTest, DurationsAndCuts) {
    EXPECT_EQ(NetworkingLog::formatDuration(0), QStringLiteral("0:00:00.000000"));
    // 3723004 ms are 3600000 + 120000 + 3000 + 4: one hour, two minutes, three seconds and 4 ms.
    // Hours get no leading zero.
    EXPECT_EQ(NetworkingLog::formatDuration(3723004), QStringLiteral("1:02:03.004000"));
    const QString exact(1024, QLatin1Char('x'));
    EXPECT_EQ(NetworkingLog::cut(exact), exact);
    // 1024 characters is the longest text that passes uncut. Beyond it the rest is dropped and
    // counted, so the result exceeds 1024 by the length of the note.
    EXPECT_EQ(NetworkingLog::cut(exact + QLatin1Char('y')), exact + QStringLiteral("...(1 more)"));
}

TEST(NetworkingLogTest, ResponsePartCountsItsPrefix) {
    HttpResponse response;
    response.requestOptions = request(QStringLiteral("GET"), QStringLiteral("/x"));
    const QString prefix = QStringLiteral(" Response Data: ");
    // Keys are logged as they are: " Response Data: {", the key and ": 1}".
    const auto body = [](qsizetype length) { return Json{{std::string(size_t(length), 'a'), 1}}; };
    // The prefix has 16 characters, and the braces, colon, space and value have 5, so a key of
    // 1024 - 16 - 5 = 1003 fills the part to exactly 1024 and the closing brace survives.
    response.data = body(1024 - prefix.size() - 5);
    EXPECT_TRUE(NetworkingLog::plainResponse(response).endsWith(QStringLiteral("aaaa: 1}")));
    response.data = body(1025 - prefix.size() - 5);
    // One more character makes 1025, so the closing brace gives way to the note. If the prefix
    // were not counted, this text would pass uncut.
    EXPECT_TRUE(NetworkingLog::plainResponse(response).endsWith(QStringLiteral("a: 1...(1 more)")));
    response.data = QByteArray(5000, '\0');
    EXPECT_TRUE(
        NetworkingLog::plainResponse(response).endsWith(QStringLiteral(" Response Data: DATA LENGTH: 5000")));
}

TEST(NetworkingLogTest, BodiesOfEveryKind) {
    RequestOptions options = request(QStringLiteral("POST"), QStringLiteral("/sign_in"));
    options.data = Json{{"identifier", "a"}, {"secret", "pw"}};
    EXPECT_TRUE(NetworkingLog::plainRequestOptions(options).endsWith(
        QStringLiteral(" UUID: u-1 Data: {identifier: <1 chars>, secret: <SECRET>}")));
    FormData form;
    form.addField(QStringLiteral("subject"), QStringLiteral("S"));
    form.addField(QStringLiteral("password"), QStringLiteral("pw"));
    // A file's name is treated as text, so "r.zip" becomes <5 chars>, while its size and type stay
    // readable.
    form.addFile(FormFile{QStringLiteral("attachment"), QStringLiteral("r.zip"),
                          QStringLiteral("archive/zip"), QByteArray(12, 'z')});
    options.data = form;
    EXPECT_TRUE(NetworkingLog::plainRequestOptions(options).endsWith(QStringLiteral(
        " Data: {subject: <1 chars>, password: <SECRET>} Files: [{<5 chars> 12 Bytes Type: archive/zip}]")));
}

TEST(NetworkingLogTest, PositionsAreRoundedToThreeDecimalsAtAnyDepth) {
    // Numbers and numeric texts, in either spelling of the keys; other values stay as they are.
    const Json body{{"track_stream", {{{"geoloc", {{"lat", 52.2297}, {"long", 21.0122}}}}}},
                    {"latitude", "-33.86785"},
                    {"Longitude", 151.2},
                    {"lng", 7},
                    {"lon", "near the river"},
                    {"longer", 1.23456},
                    {"note", R"({"lat": 1.23456})"}};
    // 52.2297 becomes 52.23, without a trailing zero, and the text "-33.86785" becomes the number
    // -33.868. The whole number 7 prints as 7.0. "lon" holds no number and falls back to its
    // length, and "longer" shows that beginning like a position key is not enough.
    const QString expected =
        QStringLiteral("{track_stream: [{geoloc: {lat: 52.23, long: 21.012}}], latitude: -33.868, "
                       "Longitude: 151.2, lng: 7.0, lon: <14 chars>, longer: 1.23456, note: <16 chars>}");
    EXPECT_EQ(NetworkingLog::maskedText(body), expected);
    EXPECT_EQ(NetworkingLog::textForm(NetworkingLog::hideDataSecrets(body)), expected);
    RequestOptions options = request(QStringLiteral("POST"), QStringLiteral("/update_tracker"));
    options.data = body;
    // The rounding has to reach a whole request line, not just the body helpers called directly.
    EXPECT_FALSE(NetworkingLog::plainRequestOptions(options).contains(QStringLiteral("52.2297")));
}

TEST(NetworkingLogTest, ErrorLineGivesAnHtmlBodyByKindAndSize) {
    HttpResponse response;
    response.requestOptions = request(QStringLiteral("GET"), QStringLiteral("/x"));
    response.statusCode = 500;
    response.headers.set(QStringLiteral("Content-Type"), QStringLiteral("text/html"));
    response.data = QStringLiteral("<html>") + QString(2000, QLatin1Char('e')) + QStringLiteral("</html>");
    const QString line = NetworkingLog::errorLine(HttpError::badResponse(response));
    // The check stops at the opening bracket because this test does not fix the elapsed time.
    EXPECT_TRUE(line.startsWith(QStringLiteral("ERROR GET https://h/api/apps/v2/x UUID: u-1 Time: [")));
    EXPECT_TRUE(line.endsWith(
        QStringLiteral(" Error message: Http status error [500] Response data text/html LENGTH: 2013")));

    // The header still says text/html, yet a body held as Json is masked by key and not reduced to
    // its kind and size.
    response.data = Json{{"error", {{"message", "m"}}}, {"access_token", "t"}};
    EXPECT_TRUE(NetworkingLog::errorLine(HttpError::badResponse(response))
                    .endsWith(QStringLiteral(
                        " Response data {error: {message: <1 chars>}, access_token: <SECRET>}")));
}

} // namespace
} // namespace orvo
