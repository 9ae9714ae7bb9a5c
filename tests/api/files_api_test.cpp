// File transfer and the cloud-store and EMR forms against the stand-in service.
#include "api/apis/emr_api.h"
#include "api/apis/files_api.h"
#include "api/support/api_environment.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "support/test_keys.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

namespace orvo {
namespace {

// Lets large contents be compared by 32 bytes, so a mismatch does not print megabytes.
QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The fixed seed gives the same bytes on every run. The buffer starts uninitialized and is filled
// in 32-bit words, so size has to be a multiple of 4: 5 MiB makes 1310720 words.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// A file that cannot be opened gives the same empty array as an empty file, so tests that care
// about the difference also check filesUnder.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under `folder`, relative, so a test sees what a download left behind.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    // Hidden files are included so that a leftover temporary file with a leading dot is seen too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << QDir(folder).relativeFilePath(it.next());
    }
    // The iterator promises no order; sorting makes the result comparable with a fixed list.
    files.sort();
    return files;
}

// Runs the openssl tool; fails the test when it does not succeed.
QByteArray openssl(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    process.write(input);
    // Ends the tool's standard input. Without this a command that reads its key or data from there
    // would wait for more until the timeout.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Shared set-up for transfers: a signed-in client, a scratch folder that is deleted with the
// fixture, and helpers that tell the test service what to serve. Downloads go to media, a
// subfolder of scratch, so a file that escapes it by one level still lands where a test can find
// it.
class FilesApiTest : public test::LoggedNetworkingTest {
protected:
    void SetUp() override {
        LoggedNetworkingTest::SetUp();
        networking = networkingFor(*service, test::signInTokens(*service));
        Networking::setInstance(networking);
        // Checked before the folder is used, since paths built from an invalid temporary folder
        // would point elsewhere.
        ASSERT_TRUE(scratch.isValid());
        media = scratch.filePath(QStringLiteral("media"));
        QDir().mkpath(media);
    }
    void TearDown() override {
        // The crypto keys are global. EmrContentTest installs a pair, and resetting here, in the
        // base, covers it without a TearDown of its own.
        CryptoUtil::reset();
        LoggedNetworkingTest::TearDown();
    }
    // Stores the bytes under a name that FilesAPI::getFile can then ask for.
    void putFile(const QString& name, const QByteArray& bytes) {
        service->controlRaw(QStringLiteral("PUT"), QStringLiteral("/__test/files/") + name, bytes);
    }
    // Sets a fixed reply for one method and path. It serves more than one request, as the two
    // Pellary uploads show, and a later reply for the same path takes its place.
    void cannedReply(const QString& method, const QString& path, int status, const Json& body) {
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/canned"),
                         Json{{"method", method.toStdString()},
                              {"path", path.toStdString()},
                              {"status", status},
                              {"body", body}});
    }

    std::shared_ptr<Networking> networking;
    QTemporaryDir scratch;
    QString media;
};

// The parameter says whether the access token has expired before the download starts.
class FilesDownloadTest : public FilesApiTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FilesDownloadTest, FiveMegabytesArriveByteIdentical) {
    const bool expired = GetParam();
    const QByteArray content = randomBytes(5 * 1024 * 1024);
    putFile(QStringLiteral("big"), content);
    if (expired) {
        // Set after the file is stored and just before the download, so the download is what meets
        // the expired token.
        service->configure(Json{{"expire_tokens", true}});
    }
    // Clears sign-in and set-up traffic; the counts at the end then cover this download alone.
    service->resetRequests();

    qint64 lastReceived = 0;
    const bool done =
        test::await(FilesAPI::getFile(QStringLiteral("big"), media, QStringLiteral("big.bin"), std::nullopt,
                                      [&](qint64 received, qint64) { lastReceived = received; }));
    ASSERT_TRUE(done);
    EXPECT_EQ(sha256(readAll(media + QStringLiteral("/big.bin"))), sha256(content));
    // After a renewal the progress must end at the size of the file, not at a sum over both
    // attempts.
    EXPECT_EQ(lastReceived, content.size());
    EXPECT_EQ(filesUnder(media), QStringList{QStringLiteral("big.bin")}) << "no temporary file stays";
    // An expired token costs one renewal and a second download request: the first is rejected, the
    // token is renewed, and the request is repeated. A valid token needs one request and no
    // renewal.
    EXPECT_EQ(service->requestsTo(QStringLiteral("/renew")).size(), expired ? 1u : 0u);
    EXPECT_EQ(service->requestsTo(QStringLiteral("/files/get")).size(), expired ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Token, FilesDownloadTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ExpiredAndRenewed" : "Valid"; });

// Goes through three ways of getting no file: cancelled midway, unknown to the server, and an
// empty body. Each returns false instead of throwing, and none may touch the folder.
TEST_F(FilesApiTest, FailedOrCancelledDownloadsLeaveNothing) {
    putFile(QStringLiteral("big"), randomBytes(8 * 1024 * 1024));
    // An older copy under the same name must survive a failed download.
    QFile old(media + QStringLiteral("/kept.bin"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older copy");
    old.close();

    CancelToken token;
    const bool cancelled = test::await(FilesAPI::getFile(
        QStringLiteral("big"), media, QStringLiteral("kept.bin"), token, [&](qint64 received, qint64) {
            // Waits for the first bytes, so the cancel hits a transfer that is under way and not
            // one that has yet to start.
            if (received > 0) {
                token.cancel();
            }
        }));
    EXPECT_FALSE(cancelled);
    const bool missing =
        test::await(FilesAPI::getFile(QStringLiteral("no-such-file"), media, QStringLiteral("other.bin")));
    EXPECT_FALSE(missing);
    // A success without a body is no copy either: neither a new file nor an emptied old one.
    putFile(QStringLiteral("empty"), QByteArray());
    EXPECT_FALSE(test::await(FilesAPI::getFile(QStringLiteral("empty"), media, QStringLiteral("kept.bin"))));

    // Neither other.bin nor a partial file may appear; the older copy is the one file in the
    // folder.
    EXPECT_EQ(filesUnder(media), QStringList{QStringLiteral("kept.bin")});
    EXPECT_EQ(readAll(media + QStringLiteral("/kept.bin")), QByteArray("older copy"));
    // The cancelled and the empty download both return just false, so the log is what shows that
    // each failed for its own reason.
    const QString log = logText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Networking.instance.downloadRawFile: Downloading was canceled.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Data is null for file \"empty\"")));
}

// Qt reports the last progress from inside the reply's finish: a cancel asked for there,
// before the file is renamed into place, must still keep the older copy.
TEST_F(FilesApiTest, CancelAtTheLastProgressKeepsTheOlderCopy) {
    const QByteArray content = randomBytes(1024 * 1024);
    putFile(QStringLiteral("big"), content);
    QFile old(media + QStringLiteral("/kept.bin"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older copy");
    old.close();

    CancelToken token;
    // Stays -1 if the final report never comes, which the ASSERT below turns into a failure.
    qint64 cancelledAt = -1;
    const bool done = test::await(FilesAPI::getFile(
        QStringLiteral("big"), media, QStringLiteral("kept.bin"), token, [&](qint64 received, qint64 total) {
            // Qt reports a total of -1 when the size is unknown, hence the check that it is
            // positive. The isCancelled check keeps a repeated final report from cancelling twice.
            if (total > 0 && received == total && !token.isCancelled()) {
                cancelledAt = received;
                token.cancel();
            }
        }));
    // Without this the checks below could pass on a download that failed for some other reason,
    // and the late cancel would go untested.
    ASSERT_EQ(cancelledAt, content.size()) << "the last progress report came";
    EXPECT_FALSE(done);
    EXPECT_EQ(filesUnder(media), QStringList{QStringLiteral("kept.bin")});
    EXPECT_EQ(readAll(media + QStringLiteral("/kept.bin")), QByteArray("older copy"));
    EXPECT_TRUE(
        logText().contains(QStringLiteral("Networking.instance.downloadRawFile: Downloading was canceled.")));
}

TEST_F(FilesApiTest, LocalNamesFromServerTextStayInsideTheFolder) {
    putFile(QStringLiteral("x"), QByteArray("payload"));
    // The very path that "../outside.bin" reaches from media, so one existence check covers the
    // relative and absolute names.
    const QString outside = scratch.filePath(QStringLiteral("outside.bin"));
    // Names that must be refused: parent steps with either kind of slash, an absolute path, a
    // leading dot, a subfolder, an empty name and an embedded NUL. The NUL name is built with an
    // explicit length of 6, because a conversion that looks for the terminator would stop after
    // "x".
    const QStringList hostile{QStringLiteral("../outside.bin"),
                              outside,
                              QStringLiteral("a/../../outside.bin"),
                              QStringLiteral("..\\outside.bin"),
                              QStringLiteral(".hidden"),
                              QStringLiteral(".."),
                              QStringLiteral("sub/x.bin"),
                              QString(),
                              QString::fromUtf16(u"x\0.bin", 6)};
    for (const QString& name : hostile) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(test::await(FilesAPI::getFile(QStringLiteral("x"), media, name)));
    }
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_TRUE(filesUnder(media).isEmpty());
    // The file does exist on the service, so a name that was let through would show up here as a
    // request.
    EXPECT_TRUE(service->requestsTo(QStringLiteral("/files/get")).empty())
        << "refused before anything is sent";
}

// The names of the fields a recorded multipart request carried, in order.
QStringList partNames(const Json& request) {
    QStringList names;
    for (const Json& part : request["parts"]) {
        names << QString::fromStdString(part["name"].get<std::string>());
    }
    return names;
}

// Returns the first part with the name, or null when there is none.
Json partNamed(const Json& request, const QString& name) {
    for (const Json& part : request["parts"]) {
        if (part["name"] == name.toStdString()) {
            return part;
        }
    }
    return nullptr;
}

// Pins the field names and their order in both upload forms. Nested objects are flattened into
// bracketed names, so uploaded_by with orvo_id and name becomes two parts, in the order the keys
// were written.
TEST_F(FilesApiTest, CloudStoreAndEmrFormsCarryTheirFieldNames) {
    // Named differently from mediaFileName, so the test can tell which of the two names is sent.
    const QString encrypted = scratch.filePath(QStringLiteral("local-name.enc"));
    QFile file(encrypted);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("encrypted bytes");
    file.close();
    cannedReply(QStringLiteral("POST"), QStringLiteral("/files/pellary_upload"), 200, Json::object());
    cannedReply(QStringLiteral("POST"), QStringLiteral("/files/emr_upload"), 200, Json::object());

    UploadFileToPellaryRequest pellary;
    pellary.username = QStringLiteral("alice@orvo.test");
    pellary.uploadUuid = QStringLiteral("u-1");
    pellary.pellaryOrvoId = 77;
    pellary.filePath = encrypted;
    pellary.uploadedBy = Json{{"orvo_id", 5}, {"name", "Alice"}};
    pellary.mediaFileName = QStringLiteral("scan.yml");
    pellary.mediaFile = Json{{"uuid", "m-1"}, {"size", 15}};
    test::await(FilesAPI::uploadFileToPellary(pellary, {}));
    // The same request again with one tag, so the only difference between the two forms is the
    // tags part.
    pellary.tags = {UploadFileToPellary::barcode};
    test::await(FilesAPI::uploadFileToPellary(pellary, {}));

    const Json pellaryRequests = service->requestsTo(QStringLiteral("/files/pellary_upload"));
    ASSERT_EQ(pellaryRequests.size(), 2u);
    // The tail shared by both forms, with the file as the last part. The password part is present
    // although the test never sets a password.
    const QStringList common{QStringLiteral("uploaded_by[orvo_id]"),
                             QStringLiteral("uploaded_by[name]"),
                             QStringLiteral("username"),
                             QStringLiteral("password"),
                             QStringLiteral("media_file[uuid]"),
                             QStringLiteral("media_file[size]"),
                             QStringLiteral("device_uuid"),
                             QStringLiteral("file")};
    EXPECT_EQ(partNames(pellaryRequests[0]),
              QStringList({QStringLiteral("upload_type"), QStringLiteral("upload_uuid"),
                           QStringLiteral("upload_target[pellary_orvo_id]")}) +
                  common);
    EXPECT_EQ(partNames(pellaryRequests[1]),
              QStringList({QStringLiteral("upload_type"), QStringLiteral("upload_uuid"),
                           QStringLiteral("upload_target[pellary_orvo_id]"),
                           QStringLiteral("upload_target[tags][]")}) +
                  common);
    EXPECT_EQ(partNamed(pellaryRequests[1], QStringLiteral("upload_target[tags][]"))["text"], "barcode");
    // The test does not set upload_type; the form supplies it.
    EXPECT_EQ(partNamed(pellaryRequests[0], QStringLiteral("upload_type"))["text"], "pellary");
    const Json filePart = partNamed(pellaryRequests[0], QStringLiteral("file"));
    EXPECT_EQ(filePart["file_name"], "scan.yml") << "the media file's name, not the local one";
    EXPECT_EQ(filePart["content_type"], "application/octet-stream");

    // Reuses the uploader, media file and local file of the Pellary request, so the forms differ
    // only in their target fields.
    UploadFileToEmrRequest emr;
    emr.username = pellary.username;
    emr.uploadUuid = QStringLiteral("u-2");
    emr.pellaryOrvoId = 78;
    emr.patientUuid = QStringLiteral("p-1");
    emr.hl7id = QStringLiteral("hl7-9");
    emr.filePath = encrypted;
    emr.uploadedBy = pellary.uploadedBy;
    emr.mediaFileName = QStringLiteral("scan.pdf");
    emr.mediaFile = pellary.mediaFile;
    test::await(EmrAPI::uploadFileToEmr(emr, {}));
    const Json emrRequests = service->requestsTo(QStringLiteral("/files/emr_upload"));
    ASSERT_EQ(emrRequests.size(), 1u);
    // A null patient name is left out; there is no upload type.
    EXPECT_EQ(partNames(emrRequests[0]),
              QStringList({QStringLiteral("upload_uuid"), QStringLiteral("emr_target[pellary_orvo_id]"),
                           QStringLiteral("emr_target[type]"), QStringLiteral("emr_target[uuid]"),
                           QStringLiteral("emr_target[hl7id]")}) +
                  common);
    // The target type is not set above either, and comes from the form itself.
    EXPECT_EQ(partNamed(emrRequests[0], QStringLiteral("emr_target[type]"))["text"], "patient");
}

// Plays the server's side of encrypted search replies. The openssl tool encrypts with the public
// key, and CryptoUtil holds the private key that the search needs to decrypt. Each test cans a
// reply for the search path and then calls search.
class EmrContentTest : public FilesApiTest {
protected:
    void SetUp() override {
        FilesApiTest::SetUp();
        privatePem = test::keptOpensslOutput(QStringLiteral("files-api-emr"),
                                             {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                              QStringLiteral("RSA"), QStringLiteral("-pkeyopt"),
                                              QStringLiteral("rsa_keygen_bits:2048")});
        // The encrypt command takes its key as a path, so the public half has to exist as a file.
        // It is derived from the private key, which goes in through standard input.
        publicPath = scratch.filePath(QStringLiteral("public.pem"));
        QFile publicFile(publicPath);
        ASSERT_TRUE(publicFile.open(QIODevice::WriteOnly));
        publicFile.write(openssl({QStringLiteral("pkey"), QStringLiteral("-pubout")}, privatePem));
        // Flushes the key to disk before it is read back here and by the openssl tool.
        publicFile.close();
        CryptoUtil::initialize(QString::fromLatin1(readAll(publicPath)), QString::fromLatin1(privatePem));
    }

    // The reply's content as the server makes it: zlib, then RSA PKCS#1 for the
    // user's key in blocks the key can hold, then base64.
    QString encryptedContent(const Json& patients) {
        const std::string text = patients.dump();
        // compressBound gives the largest size the output can have. compress2 then overwrites size
        // with the real length, and the buffer is cut to it; otherwise stray bytes would be
        // encrypted too.
        uLongf size = compressBound(text.size());
        QByteArray compressed(qsizetype(size), Qt::Uninitialized);
        EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                            reinterpret_cast<const Bytef*>(text.data()), text.size(), 9),
                  Z_OK);
        compressed.truncate(qsizetype(size));
        QByteArray cipher;
        // A 2048-bit key makes 256-byte blocks, and PKCS#1 v1.5 padding takes at least 11 of them,
        // leaving 245 for data. 600 compressed bytes are cut into 245, 245 and 110, and become
        // three blocks of 256, or 768 bytes. The blocks are joined with no separator, so the
        // reader has to split them by key size.
        for (qsizetype at = 0; at < compressed.size(); at += 245) {
            cipher += openssl({QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"),
                               QStringLiteral("-pubin"), QStringLiteral("-inkey"), publicPath,
                               QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")},
                              compressed.mid(at, 245));
        }
        return QString::fromLatin1(cipher.toBase64());
    }

    // Takes content as any JSON value, so the same envelope serves encrypted text, a plain list
    // and broken input. The counts are fixed: total_count says 2 even when 200 patients are packed
    // in, and the search still returns all 200.
    Json reply(const Json& content, bool withSource = true) {
        Json body{{"content", content}, {"content_type", "encrypted+zlib"},
                  {"pk_hash", "h"},     {"search_uuid", "s-1"},
                  {"page", 1},          {"total_pages", 1},
                  {"total_count", 2},   {"per_page", 20}};
        // Leaving the source out gives a reply that is complete in all other respects.
        if (withSource) {
            body["emr_source"] = Json{{"orvo_id", "90"},
                                      {"name", "EMR"},
                                      {"device_uuid", "d-9"},
                                      {"pub_key", "k"},
                                      {"pk_hash", "h"}};
        }
        return body;
    }

    // Both canned bodies and this request use the search id "s-1". A failed check surfaces as an
    // exception from the await, which callers expect or let fail the test.
    SearchPatientsResponse search() {
        SearchPatientsRequest request;
        request.searchUuid = QStringLiteral("s-1");
        request.searchBy.lastName = QStringLiteral("Lee");
        request.contentType = QStringLiteral("encrypted+zlib");
        return test::await(EmrAPI::searchPatients(request, {}));
    }

    QByteArray privatePem;
    QString publicPath;
};

// The index goes into the id and the family name, so each patient can be told apart and a lost or
// reordered one is noticed.
Json patientsList(int count) {
    Json patients = Json::array();
    for (int i = 0; i < count; ++i) {
        patients.push_back(
            Json{{"resourceType", "Patient"},
                 {"id", "p-" + std::to_string(i)},
                 {"gender", "female"},
                 {"birthDate", "1980-04-02"},
                 {"name", Json::array({Json{{"given", Json::array({"Ann"})},
                                            {"family", Json::array({"Lee " + std::to_string(i)})}}})}});
    }
    return patients;
}

TEST_F(EmrContentTest, EncryptedCompressedContentDecodesToThePatients) {
    // 200 patients take several RSA blocks once compressed.
    for (int count : {2, 200}) {
        SCOPED_TRACE(count);
        const Json patients = patientsList(count);
        cannedReply(QStringLiteral("GET"), QStringLiteral("/patients/search"), 200,
                    reply(encryptedContent(patients).toStdString()));
        const SearchPatientsResponse response = search();
        ASSERT_EQ(response.patients.size(), count);
        // Checking both ends shows that the order is kept and the last block arrived: for 200
        // patients the last family name is "Lee 199".
        EXPECT_EQ(response.patients.front().id, QStringLiteral("p-0"));
        EXPECT_EQ(response.patients.back().names.value(0).family,
                  QStringList{QStringLiteral("Lee %1").arg(count - 1)});
    }
}

TEST_F(EmrContentTest, RepliesThatFailTheChecksFailTheSearch) {
    const Json patients = patientsList(2);
    // A plain list needs no decryption.
    cannedReply(QStringLiteral("GET"), QStringLiteral("/patients/search"), 200, reply(patients));
    // A list is accepted even though content_type still says encrypted. It is also the baseline
    // for the cases below, showing that this envelope works when nothing is broken.
    EXPECT_EQ(search().patients.size(), 2);

    // Each entry breaks one thing. The first uses the same plain list that just succeeded, so the
    // missing source alone must make it fail.
    const std::vector<std::pair<std::string, Json>> broken{
        {"no emr_source", reply(patients, false)},
        {"content neither list nor text", reply(Json{{"a", 1}})},
        {"content not decryptable", reply("bm90IGNpcGhlcnRleHQ=")},
    };
    for (const auto& [name, body] : broken) {
        SCOPED_TRACE(name);
        cannedReply(QStringLiteral("GET"), QStringLiteral("/patients/search"), 200, body);
        // Asks only that the search fails and does not fix the exception type, which may differ
        // between the cases.
        EXPECT_ANY_THROW(search());
    }
}

} // namespace
} // namespace orvo
