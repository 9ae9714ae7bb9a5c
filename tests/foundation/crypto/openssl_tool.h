#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace orvo::test {

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the `openssl` command line tool, the independent peer of these tests.
ToolResult openssl(const QStringList& arguments, const QByteArray& input = {});
// As above; fails the current test (and returns stdout) unless it exits with 0.
QByteArray opensslOk(const QStringList& arguments, const QByteArray& input = {});

// Key files made by the tool (the generated keys kept for the build folder), in a scratch folder.
struct TestKeys {
    QString dir;
    QString pairPkcs8Private;  // "BEGIN PRIVATE KEY"
    QString pairPkcs1Private;  // "BEGIN RSA PRIVATE KEY", same key
    QString pairPublic;        // "BEGIN PUBLIC KEY"
    QString pairPkcs1Public;   // "BEGIN RSA PUBLIC KEY", same key
    QString otherPkcs8Private; // a second, unrelated pair
    QString otherPublic;
    QString traditionalEncrypted; // "Proc-Type: 4,ENCRYPTED", pass phrase kPassPhrase
    QString traditionalPublic;
    QString pkcs8Encrypted; // "BEGIN ENCRYPTED PRIVATE KEY", pass phrase kPassPhrase
    QString pkcs8EncryptedPublic;
};
inline constexpr const char* kPassPhrase = "c0rrect h0rse";
const TestKeys& testKeys();

QString fileText(const QString& path);

} // namespace orvo::test
