/*
 * Maps a conversation row together with its two JSON columns, the contact and the last message.
 * Each column is first tried with a small reader that walks the text once and fills a fixed array
 * of slots, one per wanted key; typed reads then move the slots into the result. Whenever that
 * path declines, it returns none and the decoder parses the same text again with the full JSON
 * parser, whose result or error is final. Both paths must therefore yield the same value for the
 * same text, and a new field has to be added to both.
 */
#include "database/entities/conversation_view.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "database/entities/contact_utils.h"

#include <array>
#include <cstddef>
#include <limits>

namespace orvo {
namespace {

// Feeds an optional integer to a converter that accepts none, so a missing key reaches the
// converter as none instead of needing a branch at each call.
template <typename Converter> auto optionalIndex(const Json& map, std::string_view key) {
    return Converter::decode(json::optionalInt(map, key));
}

// One value of a flat JSON object: what the view's JSON_OBJECT columns hold.
struct FlatValue {
    // absent doubles as the "not seen yet" mark: read relies on it to notice a repeated key, so
    // slots must start as absent.
    enum class Kind : std::uint8_t { absent, null, integer, string };
    Kind kind = Kind::absent;
    qint64 integer = 0;
    QString string;
};

// Reads a flat object of strings, integers and nulls straight from the column's text, with
// no JSON tree and no UTF-8 round trip: the list maps thousands of these per page. Answers
// false for anything it does not take exactly as the full parser would (nesting, reals,
// booleans, duplicate keys, escaped keys, lone surrogates, malformed text); the caller then
// goes through the full parser, which also words the errors.
class FlatObjectReader {
public:
    explicit FlatObjectReader(QStringView text)
        : m_text(text) {}

    // Fills values[i] for keys[i] and leaves the slots of missing keys absent. On false some slots
    // may already be filled, so the caller has to discard the whole array.
    template <std::size_t N>
    bool read(const std::array<QLatin1StringView, N>& keys, std::array<FlatValue, N>& values) {
        skipSpace();
        if (!take(u'{')) {
            return false;
        }
        skipSpace();
        // An empty object succeeds with every slot absent; whether that is acceptable is decided
        // later by the required reads.
        if (take(u'}')) {
            return atEnd();
        }
        for (;;) {
            QStringView key;
            if (!readKey(key)) {
                return false;
            }
            skipSpace();
            if (!take(u':')) {
                return false;
            }
            skipSpace();
            // Made anew for each key. A value under an unknown key is still parsed, because its
            // syntax has to be valid and the position has to move past it, and is then dropped.
            FlatValue ignored;
            FlatValue* slot = &ignored;
            for (std::size_t i = 0; i < N; ++i) {
                if (key == keys[i]) {
                    slot = &values[i];
                    break;
                }
            }
            // The kind has to be tested before readValue, which overwrites it. For
            // {"email":"a","email":"b"} the second key finds its slot already of kind string and
            // the read stops.
            if (slot->kind != FlatValue::Kind::absent || !readValue(*slot)) {
                return false;
            }
            skipSpace();
            // After a comma the loop demands another key, so a trailing comma as in {"a":1,} fails
            // in readKey on the closing brace.
            if (take(u',')) {
                skipSpace();
                continue;
            }
            // Only blanks may follow the closing brace; any other text after the object makes the
            // read fail.
            return take(u'}') && atEnd();
        }
    }

private:
    static bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
    static bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

    // Answers NUL at the end of the text instead of reading past it. NUL starts no value, escape
    // or number suffix, so callers need no separate end check.
    char16_t peek() const { return m_at < m_text.size() ? m_text[m_at].unicode() : u'\0'; }
    bool take(char16_t c) {
        if (m_at < m_text.size() && m_text[m_at].unicode() == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void skipSpace() {
        while (m_at < m_text.size()) {
            const char16_t c = m_text[m_at].unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') {
                return;
            }
            ++m_at;
        }
    }
    bool atEnd() {
        skipSpace();
        return m_at == m_text.size();
    }

    // Keys are plain names; an escaped one goes to the full parser.
    bool readKey(QStringView& key) {
        if (!take(u'"')) {
            return false;
        }
        const qsizetype start = m_at;
        while (m_at < m_text.size()) {
            const char16_t c = m_text[m_at].unicode();
            if (c == u'"') {
                // The key is a view into the source text, with no copy made. That works because
                // escaped keys are refused below, so the raw characters are the key.
                key = m_text.sliced(start, m_at - start);
                ++m_at;
                return true;
            }
            if (c == u'\\' || c < 0x20 || isHigh(c) || isLow(c)) {
                return false;
            }
            ++m_at;
        }
        return false;
    }

    // Sets the kind before the content is read, so a slot can have a kind and a half-read value
    // when this returns false.
    bool readValue(FlatValue& value) {
        const char16_t c = peek();
        if (c == u'"') {
            ++m_at;
            value.kind = FlatValue::Kind::string;
            return readString(value.string);
        }
        if (c == u'-' || (c >= u'0' && c <= u'9')) {
            value.kind = FlatValue::Kind::integer;
            return readInteger(value.integer);
        }
        // Only the four letters are checked here. In nullx the x is caught by read, which then
        // expects a comma or a closing brace.
        if (m_text.sliced(m_at).startsWith(u"null")) {
            m_at += 4;
            value.kind = FlatValue::Kind::null;
            return true;
        }
        return false;
    }

    // Builds a UTF-16 unit from four hex digits, four bits at a time: 00e9 gives 0xE9. The
    // position moves only on success.
    bool readHex4(char16_t& unit) {
        if (m_text.size() - m_at < 4) {
            return false;
        }
        unsigned result = 0;
        for (int i = 0; i < 4; ++i) {
            const char16_t c = m_text[m_at + i].unicode();
            result <<= 4;
            if (c >= u'0' && c <= u'9') {
                result |= c - u'0';
            } else if (c >= u'a' && c <= u'f') {
                result |= c - u'a' + 10;
            } else if (c >= u'A' && c <= u'F') {
                result |= c - u'A' + 10;
            } else {
                return false;
            }
        }
        m_at += 4;
        unit = static_cast<char16_t>(result);
        return true;
    }

    bool readEscape(QString& out) {
        const char16_t c = peek();
        // Steps over the character even at the end of the text, where the position then lies one
        // past the size. That case falls to the default branch and returns false, and a failed
        // read isn't continued, so the position isn't used again.
        ++m_at;
        switch (c) {
        case u'"':
        case u'\\':
        case u'/':
            out.append(QChar(c));
            return true;
        case u'b':
            out.append(QChar(u'\b'));
            return true;
        case u'f':
            out.append(QChar(u'\f'));
            return true;
        case u'n':
            out.append(QChar(u'\n'));
            return true;
        case u'r':
            out.append(QChar(u'\r'));
            return true;
        case u't':
            out.append(QChar(u'\t'));
            return true;
        case u'u': {
            char16_t unit = 0;
            if (!readHex4(unit) || isLow(unit)) {
                return false;
            }
            out.append(QChar(unit));
            if (!isHigh(unit)) {
                return true;
            }
            char16_t low = 0;
            if (!take(u'\\') || !take(u'u') || !readHex4(low) || !isLow(low)) {
                return false;
            }
            out.append(QChar(low));
            return true;
        }
        default:
            return false;
        }
    }

    // Copies whole runs between escapes instead of single characters. For a\nb the run a is
    // appended, then the decoded line feed, then runStart moves behind the escape and the closing
    // quote appends b.
    bool readString(QString& out) {
        qsizetype runStart = m_at;
        while (m_at < m_text.size()) {
            const char16_t c = m_text[m_at].unicode();
            if (c == u'"') {
                const QStringView run = m_text.sliced(runStart, m_at - runStart);
                // A string without escapes is created in one step from its single run.
                if (out.isEmpty()) {
                    out = run.toString();
                } else {
                    out.append(run);
                }
                ++m_at;
                return true;
            }
            // Raw control characters are not allowed inside a JSON string; they must be written as
            // escapes.
            if (c < 0x20) {
                return false;
            }
            if (c == u'\\') {
                out.append(m_text.sliced(runStart, m_at - runStart));
                ++m_at;
                if (!readEscape(out)) {
                    return false;
                }
                runStart = m_at;
                continue;
            }
            if (isLow(c) ||
                (isHigh(c) && (m_at + 1 >= m_text.size() || !isLow(m_text[m_at + 1].unicode())))) {
                return false;
            }
            // A high surrogate was just checked to have its low half next, so both are skipped
            // together. Stepping by one would land on the low half and reject it as lone.
            m_at += isHigh(c) ? 2 : 1;
        }
        return false;
    }

    // Integers within 64 bits only; a real or a wider number goes to the full parser.
    bool readInteger(qint64& result) {
        const bool negative = take(u'-');
        const qsizetype start = m_at;
        quint64 magnitude = 0;
        while (m_at < m_text.size() && m_text[m_at] >= u'0' && m_text[m_at] <= u'9') {
            const unsigned digit = m_text[m_at].unicode() - u'0';
            // Tests for overflow before multiplying. With the magnitude at 1844674407370955161 a
            // next digit 5 just reaches the 64-bit maximum 18446744073709551615 and passes, while
            // a 6 lowers the limit to 1844674407370955160 and is refused.
            if (magnitude > (std::numeric_limits<quint64>::max() - digit) / 10) {
                return false;
            }
            magnitude = magnitude * 10 + digit;
            ++m_at;
        }
        const qsizetype digits = m_at - start;
        // Refuses a lone minus and leading zeros: 0 and -0 pass, 007 doesn't.
        if (digits == 0 || (digits > 1 && m_text[start] == u'0')) {
            return false;
        }
        const char16_t next = peek();
        if (next == u'.' || next == u'e' || next == u'E') {
            return false;
        }
        constexpr quint64 kMax = quint64(std::numeric_limits<qint64>::max());
        if (negative) {
            if (magnitude > kMax + 1) {
                return false;
            }
            // The negative range reaches one further than the positive one. -9223372036854775808
            // has the magnitude kMax + 1, which has no positive qint64 to negate, so the minimum
            // is named directly.
            result =
                magnitude == kMax + 1 ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
        } else {
            if (magnitude > kMax) {
                return false;
            }
            result = static_cast<qint64>(magnitude);
        }
        return true;
    }

    // Only a view: the text handed to the constructor has to outlive the reader.
    QStringView m_text;
    qsizetype m_at = 0;
};

// Typed reads over a flat object that fail the fast path (never throw) on a missing
// required value or another type, so the full parser decides the outcome.
struct FlatReads {
    // Once false it stays false, so a caller can do all its reads in a row and test the flag a
    // single time at the end.
    bool ok = true;

    // Moves the string out of the slot, so a slot should be read just once. Absent and null both
    // give none; an integer clears ok.
    std::optional<QString> optionalString(FlatValue& value) {
        if (value.kind == FlatValue::Kind::string) {
            return std::move(value.string);
        }
        ok = ok && (value.kind == FlatValue::Kind::absent || value.kind == FlatValue::Kind::null);
        return std::nullopt;
    }
    // On another kind this still returns a string, empty by default, so the result means nothing
    // until ok has been checked.
    QString requireString(FlatValue& value) {
        ok = ok && value.kind == FlatValue::Kind::string;
        return std::move(value.string);
    }
    std::optional<qint64> optionalInt(const FlatValue& value) {
        if (value.kind == FlatValue::Kind::integer) {
            return value.integer;
        }
        ok = ok && (value.kind == FlatValue::Kind::absent || value.kind == FlatValue::Kind::null);
        return std::nullopt;
    }
    qint64 requireInt(const FlatValue& value) {
        ok = ok && value.kind == FlatValue::Kind::integer;
        return value.integer;
    }
};

// The positions in kKeys are the indexes used on values below, so a key inserted in the middle
// shifts every read after it.
std::optional<ConversationViewContact> readContactFlat(const QString& text) {
    static const std::array kKeys{QLatin1StringView("orvo_id"),         QLatin1StringView("first_name"),
                                  QLatin1StringView("last_name"),       QLatin1StringView("avatar"),
                                  QLatin1StringView("presence_status"), QLatin1StringView("email")};
    std::array<FlatValue, kKeys.size()> values;
    if (!FlatObjectReader(text).read(kKeys, values)) {
        return std::nullopt;
    }
    FlatReads reads;
    ConversationViewContact contact;
    contact.orvoId = reads.requireInt(values[0]);
    contact.firstName = reads.requireString(values[1]);
    contact.lastName = reads.optionalString(values[2]);
    const std::optional<QString> avatar = reads.optionalString(values[3]);
    const std::optional<qint64> presence = reads.optionalInt(values[4]);
    contact.email = reads.optionalString(values[5]);
    // Tested before any conversion, so the avatar parser and the presence converter see only
    // values of the right JSON type. A none result here means "not taken", not "invalid".
    if (!reads.ok) {
        return std::nullopt;
    }
    if (avatar) {
        // The avatar is JSON text stored as a string inside the contact object, so it needs a
        // parse of its own. An exception thrown here leaves decode at once, without a second try
        // by the full parser.
        contact.avatar = Avatar::fromJson(*avatar);
    }
    contact.presenceStatus = NullablePresenceStatusConverter::decode(presence);
    return contact;
}

// Works like readContactFlat: slots first, then one check of ok, then the enum converters. Uuid,
// text and status are required; the other keys may be missing or null.
std::optional<ConversationViewLastMessage> readLastMessageFlat(const QString& text) {
    static const std::array kKeys{QLatin1StringView("uuid"),          QLatin1StringView("text"),
                                  QLatin1StringView("status"),        QLatin1StringView("message_type"),
                                  QLatin1StringView("media_file_id"), QLatin1StringView("media_file_type"),
                                  QLatin1StringView("payload_type"),  QLatin1StringView("payload")};
    std::array<FlatValue, kKeys.size()> values;
    if (!FlatObjectReader(text).read(kKeys, values)) {
        return std::nullopt;
    }
    FlatReads reads;
    ConversationViewLastMessage message;
    message.uuid = reads.requireString(values[0]);
    message.text = reads.requireString(values[1]);
    const qint64 status = reads.requireInt(values[2]);
    const std::optional<qint64> type = reads.optionalInt(values[3]);
    message.mediaFileId = reads.optionalInt(values[4]);
    const std::optional<qint64> mediaFileType = reads.optionalInt(values[5]);
    const std::optional<qint64> payloadType = reads.optionalInt(values[6]);
    message.payload = reads.optionalString(values[7]);
    if (!reads.ok) {
        return std::nullopt;
    }
    message.status = ChatMessageStatusConverter::decode(status);
    message.type = NullableChatMessageTypeConverter::decode(type);
    message.mediaFileType = NullableMediaFileTypeConverter::decode(mediaFileType);
    message.payloadType = NullableChatMessagePayloadTypeConverter::decode(payloadType);
    return message;
}

} // namespace

ConversationViewContact ConversationContactConverter::decode(const QString& text) {
    if (std::optional<ConversationViewContact> contact = readContactFlat(text)) {
        return std::move(*contact);
    }
    // Starts over from the text; nothing from the declined attempt is reused.
    const Json map = json::parse(text);
    ConversationViewContact contact;
    contact.orvoId = json::requireInt(map, "orvo_id");
    contact.firstName = json::requireString(map, "first_name");
    contact.lastName = json::optionalString(map, "last_name");
    if (const std::optional<QString> avatar = json::optionalString(map, "avatar")) {
        contact.avatar = Avatar::fromJson(*avatar);
    }
    contact.presenceStatus = optionalIndex<NullablePresenceStatusConverter>(map, "presence_status");
    contact.email = json::optionalString(map, "email");
    return contact;
}

ConversationViewLastMessage ConversationLastMessageConverter::decode(const QString& text) {
    if (std::optional<ConversationViewLastMessage> message = readLastMessageFlat(text)) {
        return std::move(*message);
    }
    const Json map = json::parse(text);
    ConversationViewLastMessage message;
    message.uuid = json::requireString(map, "uuid");
    message.text = json::requireString(map, "text");
    message.status = ChatMessageStatusConverter::decode(json::requireInt(map, "status"));
    message.type = optionalIndex<NullableChatMessageTypeConverter>(map, "message_type");
    message.mediaFileId = json::optionalInt(map, "media_file_id");
    message.mediaFileType = optionalIndex<NullableMediaFileTypeConverter>(map, "media_file_type");
    message.payloadType = optionalIndex<NullableChatMessagePayloadTypeConverter>(map, "payload_type");
    message.payload = json::optionalString(map, "payload");
    return message;
}

// The entity part and the view's extra columns come from the same row, so the row must hold all
// columns of a conversation besides contact, last_message and unread_amount.
ConversationView ConversationView::fromDbMap(const SqlRow& row) {
    ConversationView view;
    // Assigns only the base part of the view, so the column mapping of ConversationEntity is used
    // as it stands rather than repeated.
    static_cast<ConversationEntity&>(view) = ConversationEntity::fromDbMap(row);
    view.contact = ConversationContactConverter::decode(row.text("contact"));
    view.lastMessage = ConversationLastMessageConverter::decode(row.text("last_message"));
    view.unreadAmount = row.integer("unread_amount");
    return view;
}

QString ConversationView::toString() const {
    return QStringLiteral(
               "ConversationView{uuid: %1, contact: %2 (%3), lastMessageUuid: %4, unreadAmount: %5}\n")
        .arg(uuid, contact.firstName)
        .arg(contactOrvoId)
        .arg(lastMessage.uuid)
        .arg(unreadAmount);
}

QString ConversationView::formattedName() const {
    // The id passed for the name is the conversation's own contactOrvoId, not the orvoId inside
    // the contact JSON.
    return ContactUtils::assembleContactName(contact.firstName, contactOrvoId,
                                             {.lastName = contact.lastName, .email = contact.email});
}

QString ConversationView::formattedNameReverse() const {
    return ContactUtils::assembleContactName(
        contact.firstName, contactOrvoId,
        {.lastName = contact.lastName, .email = contact.email, .isReverse = true});
}

QString ConversationView::formatName(ContactsNameOrder order) const {
    return order == ContactsNameOrder::firstNameLastName ? formattedName() : formattedNameReverse();
}

} // namespace orvo
