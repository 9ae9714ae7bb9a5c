/*
 * Pins the text that each listed exception shows when printed or logged. The first test calls
 * toString directly; the second passes an exception pointer through errorText and errorTypeName,
 * which must find the same text and the type name.
 */
#include "domain/exceptions/typed_exceptions.h"

#include "foundation/errors/error_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(TypedExceptions, TextForms) {
    // Two rows wrap another exception, with different results. AppInitException puts its own name
    // before the full text of its cause, while DatabaseServiceException shows the cause's type
    // name followed by a fixed sentence. An AppUnsupportedException without a message prints null.
    const std::pair<QString, QString> cases[] = {
        {AppInitException(std::make_exception_ptr(NetworkingException(QString("down")))).toString(),
         "AppInitException: NetworkingException: down"},
        {AppUnsupportedException().toString(), "AppUnsupportedException: null"},
        {AppUnsupportedException(QString("Upgrade")).toString(), "AppUnsupportedException: Upgrade"},
        {CancelledRequest(QString("Search is cancelled.")).toString(),
         "CancelledRequest { Search is cancelled. }"},
        {DatabaseServiceException(std::make_exception_ptr(RemoveDatabaseFileException())).toString(),
         "RemoveDatabaseFileException: Database service exception occurred"},
        {MissingSecretException("app_db_secret").toString(),
         "MissingSecretException: Secret is missing for key app_db_secret"},
        {NetworkingException(QString("Networking instance not initialized.")).toString(),
         "NetworkingException: Networking instance not initialized."},
        {NoLastSessionFoundException().toString(),
         "NoLastSessionFoundException: Last app session is not found. Cannot initialize ChatManager"},
        {PermissionDeniedException(QString("camera")).toString(), "PermissionDeniedException: camera"},
        {RemoveDatabaseFileException().toString(),
         "RemoveDatabaseFileException: Failed to remove the database file"},
        {UserStoreManagerException(QString("disk full")).toString(), "UserStoreManagerException: disk full"},
    };
    for (const auto& [actual, expected] : cases) {
        EXPECT_EQ(actual, expected);
    }
}

TEST(TypedExceptions, TextFormReachesLogsThroughErrorText) {
    const auto error = std::make_exception_ptr(MissingSecretException("k"));
    EXPECT_EQ(errorText(error), "MissingSecretException: Secret is missing for key k");
    EXPECT_EQ(errorTypeName(error), "MissingSecretException");
    // message() holds only the closing part; the sentence about the missing session appears in
    // toString alone, so the two are not interchangeable.
    EXPECT_EQ(NoLastSessionFoundException().message(), QString("Cannot initialize ChatManager"));
}

} // namespace
} // namespace orvo
