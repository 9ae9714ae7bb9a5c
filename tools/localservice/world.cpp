/*
 * Loads a JSON world from the program's resources and puts it into a LocalService in two steps.
 * builtIn checks only the document's outer shape; users and controls are checked as they are
 * applied, so a bad entry throws with the earlier ones already in place. addUsers stores the
 * accounts and their pictures, and applyControls afterwards lists the same users in the directory,
 * reading back the avatar paths stored before, and replays the controls.
 */
#include "world.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <stdexcept>

namespace orvo::localservice {
namespace {

std::runtime_error worldError(const QString& message) {
    return std::runtime_error("world: " + message.toStdString());
}

// A missing key and a value that is not text count the same: an error when required, otherwise an
// empty string. A mobile number written as a JSON number therefore reads as absent. Required text
// may still be empty.
QString field(const Json& object, const char* key, bool required = true) {
    if (object.contains(key) && object[key].is_string()) {
        return QString::fromStdString(object[key].get<std::string>());
    }
    if (required) {
        throw worldError(QStringLiteral("a user needs the text \"%1\"").arg(QLatin1String(key)));
    }
    return QString();
}

qint64 userId(const Json& user) {
    if (!user.is_object() || !user.contains("orvo_id") || !user["orvo_id"].is_number_integer()) {
        throw worldError(QStringLiteral("a user needs an integer \"orvo_id\""));
    }
    return user["orvo_id"].get<qint64>();
}

// Both the stored picture and the account's avatar path use this name, so they have to agree on
// it.
QString pictureName(qint64 orvoId) {
    return QStringLiteral("%1.png").arg(orvoId);
}

// A head and shoulders in a light tint on the colour, as a PNG.
QByteArray drawPicture(const QColor& colour) {
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(colour);
    {
        // The inner scope ends the painter, and with it the drawing, before the image is saved
        // below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour.lighter(160));
        painter.drawEllipse(QRectF(30, 14, 36, 36));
        // The shoulders run from 56 to 116, past the 96-pixel edge, so only the upper part of the
        // ellipse shows.
        painter.drawEllipse(QRectF(14, 56, 68, 60));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// "today HH:MM" anywhere in a control's body becomes that local time of today in epoch
// seconds, so the visits of the day are always today's.
Json withTodaysTimes(Json value) {
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        // "today 09:30" leaves "09:30" to parse. Text without the prefix, or with something else
        // after it such as "today soon", gives an invalid time and is returned unchanged.
        const QTime time = text.startsWith(QLatin1String("today "))
                               ? QTime::fromString(text.mid(6), QStringLiteral("HH:mm"))
                               : QTime();
        return time.isValid() ? Json(QDateTime(QDate::currentDate(), time).toSecsSinceEpoch()) : value;
    }
    if (value.is_structured()) {
        // Covers arrays and objects at any depth; in an object only the values are visited, so
        // keys keep their text.
        for (Json& item : value) {
            item = withTodaysTimes(std::move(item));
        }
    }
    return value;
}

} // namespace

World World::builtIn() {
    QFile file(QStringLiteral(":/localservice/world.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw worldError(QStringLiteral("the built-in world is missing"));
    }
    const QByteArray bytes = file.readAll();
    // Malformed text gives a discarded value instead of an exception, and the shape test below
    // reports it. is_object has to come first there, because value() throws on anything but an
    // object.
    Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!document.is_object() || !document.value("users", Json()).is_array() ||
        !document.value("controls", Json()).is_array()) {
        throw worldError(QStringLiteral("expected {\"users\": [...], \"controls\": [...]}"));
    }
    return World(std::move(document));
}

// Takes the document as it is: the lookups of "users" and "controls" in the const methods need
// both keys to be present, which builtIn has checked.
World::World(Json document)
    : m_document(std::move(document)) {}

void World::addUsers(LocalService& service) const {
    for (const Json& entry : m_document["users"]) {
        const qint64 id = userId(entry);
        // A seeded account keeps what the world does not name (its keys, number, status).
        LocalService::User user;
        if (const LocalService::User* seeded = service.userById(id)) {
            user = *seeded;
        } else {
            user.orvoId = id;
            user.organization = QStringLiteral("Orvo General");
            user.presenceStatus = QStringLiteral("online");
            user.escalation = Json{{"escalation_number", ""},
                                   {"escalate_weekends", false},
                                   {"escalate_weeknights", false},
                                   {"escalate_weekdays", false}};
        }
        user.email = field(entry, "email");
        user.password = field(entry, "password");
        user.firstName = field(entry, "first_name");
        user.lastName = field(entry, "last_name");
        // The account's title holds the profession; the world's own "title" goes only into the
        // directory entry.
        user.title = field(entry, "profession");
        user.mobileNumber = field(entry, "mobile_number", false);
        const QString picture = field(entry, "picture", false);
        // Without a picture the avatar path is left alone, so a seeded account keeps the one it
        // had.
        if (!picture.isEmpty()) {
            const QColor colour = QColor::fromString(picture);
            if (!colour.isValid()) {
                throw worldError(QStringLiteral("not a colour: ") + picture);
            }
            service.putAvatar(pictureName(id), drawPicture(colour));
            // Kept without the origin, which applyControls puts in front for the directory entry.
            user.avatarUrl = QStringLiteral("/avatars/") + pictureName(id);
        }
        service.putUser(std::move(user));
    }
}

void World::applyControls(LocalService& service) const {
    const auto apply = [&service](const QString& method, const QString& path, const Json& body) {
        // The body is serialised again because controls take raw bytes.
        const RestReply reply = service.applyControl(method, path, QByteArray::fromStdString(body.dump()));
        // Integer division keeps the hundreds: 204 gives 2 and passes, 404 gives 4 and throws,
        // which stops the remaining controls.
        if (reply.status / 100 != 2) {
            throw worldError(QStringLiteral("%1 %2 answered %3: %4")
                                 .arg(method, path)
                                 .arg(reply.status)
                                 .arg(QString::fromStdString(reply.body ? reply.body->dump() : "")));
        }
    };
    // Each account is in the directory under its own id, so a conversation with it names it.
    for (const Json& entry : m_document["users"]) {
        const qint64 id = userId(entry);
        // The names, e-mail and profession are looked up without a test here; addUsers has already
        // required them, so it has to run first.
        Json individual{{"orvo_id", id},
                        {"first_name", entry["first_name"]},
                        {"last_name", entry["last_name"]},
                        {"email", entry["email"]},
                        {"title", field(entry, "title", false).toStdString()},
                        {"profession", entry["profession"]},
                        {"mobile_number", field(entry, "mobile_number", false).toStdString()},
                        {"groups", entry.value("groups", Json::array())}};
        // The account is read back from the service because the avatar path was set there, not in
        // the document.
        if (const LocalService::User* user = service.userById(id); user && user->avatarUrl) {
            individual["avatar"] = (service.origin() + *user->avatarUrl).toStdString();
        }
        apply(QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"), individual);
    }
    for (const Json& control : m_document["controls"]) {
        if (!control.is_object() || !control.contains("method") || !control["method"].is_string() ||
            !control.contains("path") || !control["path"].is_string()) {
            throw worldError(QStringLiteral("a control needs a \"method\" and a \"path\""));
        }
        // A control without a "body" is sent an empty object. Times are converted on each run, so
        // "today" means the day the controls are applied.
        apply(QString::fromStdString(control["method"].get<std::string>()),
              QString::fromStdString(control["path"].get<std::string>()),
              withTodaysTimes(control.value("body", Json::object())));
    }
}

} // namespace orvo::localservice
