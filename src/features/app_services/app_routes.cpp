/*
 * Converts the arguments of the app's routes to JSON and back. Each struct has a toJson() and a
 * fromJson() that share the same literal keys, so a key renamed on one side has to be renamed on
 * the other. The writers put an absent optional down as null or leave its key out, and the small
 * readers at the top treat both alike. Most fields fall back to a default when their key is
 * missing, so a partial JSON still gives a usable struct. Nothing here keeps state.
 */
#include "features/app_services/app_routes.h"

namespace orvo {

namespace {

// A key of the route's own JSON, or `fallback` when absent (a route pushed from a test or
// the log's copy may leave keys out).
template <typename T> T read(const Json& json, const char* key, T fallback) {
    // The object check comes first because value() throws when called on a null, an array or a
    // plain value.
    return json.is_object() ? json.value(key, fallback) : fallback;
}

// Both branches have to be a Json for the conditional to compile. An empty string stays a string,
// so it remains distinct from null.
Json optionalText(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// Gives nothing for a missing key, a null or a value of another type, which makes it the
// counterpart of optionalText().
std::optional<QString> readText(const Json& json, const char* key) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// Accepts integers alone: 42 is read, while 42.0, "42" and null count as absent. Callers choose
// their own default, as ChooseChatArgs does with 0.
std::optional<std::int64_t> readId(const Json& json, const char* key) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto found = json.find(key);
    if (found == json.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

// A flag is on only for a JSON true; 1 and "true" both read as false.
bool readFlag(const Json& json, const char* key) {
    if (!json.is_object()) {
        return false;
    }
    const auto found = json.find(key);
    return found != json.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

Json ConversationScreenArgs::toJson() const {
    return Json{{"conversation", conversation.toStdString()},
                {"chatMessage", optionalText(chatMessage)},
                {"isNew", isNew},
                {"mediaFileToPreview", mediaFileToPreview ? Json(*mediaFileToPreview) : Json(nullptr)}};
}

// A missing conversation becomes an empty uuid, not an error, so the receiver has to cope with an
// empty one.
ConversationScreenArgs ConversationScreenArgs::fromJson(const Json& json) {
    return ConversationScreenArgs{.conversation = readText(json, "conversation").value_or(QString()),
                                  .chatMessage = readText(json, "chatMessage"),
                                  .isNew = readFlag(json, "isNew"),
                                  .mediaFileToPreview = readId(json, "mediaFileToPreview")};
}

Json LockPasswordArgs::toJson() const {
    // The intent travels by name, so reordering the enumeration does not change what a written
    // route means.
    return Json{{"intent", toName(intent).toStdString()}};
}

LockPasswordArgs LockPasswordArgs::fromJson(const Json& json) {
    // Looks the name up by comparing it with each listed intent. An absent name equals none of
    // them, and like an unknown one it ends in the struct's default, unlockTimeout. A new intent
    // must be added to this list, or it would be written correctly and read back as unlockTimeout.
    const std::optional<QString> name = readText(json, "intent");
    for (const LockPasswordIntent intent :
         {LockPasswordIntent::confirmPinDelete, LockPasswordIntent::confirmPinReset,
          LockPasswordIntent::unlockApp, LockPasswordIntent::unlockTimeout}) {
        if (name == toName(intent)) {
            return LockPasswordArgs{intent};
        }
    }
    return LockPasswordArgs{};
}

Json ChooseChatArgs::toJson() const {
    // Started as an array so that an empty list is written as [] and not as null.
    Json uuids = Json::array();
    for (const QString& uuid : conversations) {
        uuids.push_back(uuid.toStdString());
    }
    Json json{{"contact", contact},
              {"conversations", std::move(uuids)},
              {"isFromOnCallDetails", isFromOnCallDetails}};
    // Without a file the key is left out altogether; readId() gives the same result for that as
    // for null.
    if (mediaFile) {
        json["mediaFile"] = *mediaFile;
    }
    return json;
}

ChooseChatArgs ChooseChatArgs::fromJson(const Json& json) {
    ChooseChatArgs args{.contact = readId(json, "contact").value_or(0),
                        .conversations = {},
                        .isFromOnCallDetails = readFlag(json, "isFromOnCallDetails"),
                        .mediaFile = readId(json, "mediaFile")};
    // The contains() test must come before the indexing: on a const Json, operator[] requires the
    // key to exist. Entries that are not strings are skipped, so ["a", 7, "b"] gives the two uuids
    // a and b.
    if (json.is_object() && json.contains("conversations") && json["conversations"].is_array()) {
        for (const Json& uuid : json["conversations"]) {
            if (uuid.is_string()) {
                args.conversations << QString::fromStdString(uuid.get<std::string>());
            }
        }
    }
    return args;
}

// The id appears only when there is one, while the text is always present, as null when unset.
Json QuickMessageEditArgs::toJson() const {
    Json json = Json::object();
    if (quickMessage) {
        json["quickMessage"] = *quickMessage;
    }
    json["text"] = optionalText(text);
    json["isOmbrix"] = isOmbrix;
    return json;
}

QuickMessageEditArgs QuickMessageEditArgs::fromJson(const Json& json) {
    return QuickMessageEditArgs{.quickMessage = readId(json, "quickMessage"),
                                .text = readText(json, "text"),
                                .isOmbrix = readFlag(json, "isOmbrix")};
}

Json InviteByEmailPhoneArgs::toJson() const {
    return Json{{"prefillValue", optionalText(prefillValue)}};
}

InviteByEmailPhoneArgs InviteByEmailPhoneArgs::fromJson(const Json& json) {
    return InviteByEmailPhoneArgs{.prefillValue = readText(json, "prefillValue")};
}

Json FileViewerArgs::toJson() const {
    return Json{{"mediaFile", mediaFile ? Json(*mediaFile) : Json(nullptr)}, {"cloudFile", cloudFile}};
}

// An id that is missing or not an integer leaves mediaFile unset, so a viewer can tell "no file"
// from a file with id 0.
FileViewerArgs FileViewerArgs::fromJson(const Json& json) {
    return FileViewerArgs{.mediaFile = readId(json, "mediaFile"), .cloudFile = readFlag(json, "cloudFile")};
}

Json FilesUploadsListArgs::toJson() const {
    return Json{{"selectionMode", selectionMode}, {"resetViewMode", resetViewMode}};
}

FilesUploadsListArgs FilesUploadsListArgs::fromJson(const Json& json) {
    return FilesUploadsListArgs{.selectionMode = readFlag(json, "selectionMode"),
                                .resetViewMode = readFlag(json, "resetViewMode")};
}

// The type is written as its enumerator's number, so reordering MediaFileType would change the
// meaning of the JSON.
Json FilesListArgs::toJson() const {
    return Json{{"selectionMode", selectionMode},
                {"filesType", filesType ? Json(static_cast<int>(*filesType)) : Json(nullptr)}};
}

FilesListArgs FilesListArgs::fromJson(const Json& json) {
    FilesListArgs args{.selectionMode = readFlag(json, "selectionMode")};
    // Only a type of the enumeration's range: the index is its stored form.
    if (const std::optional<std::int64_t> type = readId(json, "filesType");
        type && *type >= 0 && *type <= static_cast<int>(MediaFileType::video)) {
        args.filesType = static_cast<MediaFileType>(*type);
    }
    return args;
}

// A round crop is written as "crop": "circle" and its absence as an empty object, not as a false
// flag.
Json CameraPhotoArgs::toJson() const {
    return cropCircle ? Json{{"crop", "circle"}} : Json::object();
}

// Takes either form, the "crop" text that toJson() writes or a boolean "cropCircle"; an empty
// object gives false.
CameraPhotoArgs CameraPhotoArgs::fromJson(const Json& json) {
    return CameraPhotoArgs{.cropCircle = readText(json, "crop") == QStringLiteral("circle") ||
                                         readFlag(json, "cropCircle")};
}

Json IndividualDetailsArgs::toJson() const {
    return Json{{"orvoId", orvoId}, {"modal", modal}};
}

// A missing orvoId reads as 0, the same default as in the struct.
IndividualDetailsArgs IndividualDetailsArgs::fromJson(const Json& json) {
    return IndividualDetailsArgs{.orvoId = read(json, "orvoId", std::int64_t{0}),
                                 .modal = read(json, "modal", false)};
}

// The kind goes out as its number, unlike the lock's intent, which goes by name.
Json GroupDetailsArgs::toJson() const {
    return Json{{"orvoId", orvoId}, {"kind", static_cast<int>(kind)}, {"modal", modal}};
}

GroupDetailsArgs GroupDetailsArgs::fromJson(const Json& json) {
    return GroupDetailsArgs{.orvoId = read(json, "orvoId", std::int64_t{0}),
                            .kind = static_cast<OrvoContactType>(
                                read(json, "kind", static_cast<int>(OrvoContactType::messagingGroup))),
                            .modal = read(json, "modal", false)};
}

Json OnCallGroupDetailsArgs::toJson() const {
    return Json{{"orvoId", orvoId}};
}

OnCallGroupDetailsArgs OnCallGroupDetailsArgs::fromJson(const Json& json) {
    return OnCallGroupDetailsArgs{.orvoId = read(json, "orvoId", std::int64_t{0})};
}

} // namespace orvo
