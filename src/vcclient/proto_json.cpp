/*
 * Converts between protobuf messages and JSON through descriptors and reflection, so no concrete
 * message type is named here. Reading goes from mergeText, which checks the size and parses, to
 * merge; from there mergeMessage and setValue call each other down the tree while one Path records
 * the position for error texts. Writing mirrors this with writeMessage and valueOf. Masking works
 * on the finished JSON by key name, after the message has been written. The only state kept
 * between calls is the name index in findField, held per thread and so used without a lock.
 */
#include "vcclient/proto_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/util/message_differencer.h>

#include <QByteArray>

#include <charconv>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvo::vc {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

const std::string kSecretText = "<SECRET>";

// The path from the root to the member being read, turned into text only on failure.
class Path {
public:
    // A part brings its own separator, "." before a key and brackets around an index, because fail
    // joins the parts with nothing between them.
    void push(std::string part) { m_parts.push_back(std::move(part)); }
    void pop() { m_parts.pop_back(); }
    // The parts ".data", "[2]" and ".status" give "$.data[2].status"; with no parts the path is
    // "$", the root itself. Being noreturn, it lets readInteger and readEnum end in a call to it
    // without a return value.
    [[noreturn]] void fail(const QString& reason) const {
        std::string text = "$";
        for (const auto& part : m_parts) {
            text += part;
        }
        throw ProtoFormatError(QString::fromStdString(text), reason);
    }

private:
    std::vector<std::string> m_parts;
};

// Holds one path part for the length of a scope. The destructor pops on a normal end, on continue
// and on an exception alike, so pushes and pops stay paired. The error text is already built when
// fail throws, so the pops during unwinding don't shorten it.
struct PathPart {
    Path& path;
    PathPart(Path& p, std::string part)
        : path(p) {
        path.push(std::move(part));
    }
    ~PathPart() { path.pop(); }
};

// "chatWidgetId" becomes "chat_widget_id". Only ASCII capitals are changed, each into an
// underscore and its small letter, so a name that starts with a capital gets a leading underscore.
// The four spare characters in the reserve are only a guess at the number of capitals; more of
// them just make the string grow.
std::string snakeCase(const std::string& jsonName) {
    std::string out;
    out.reserve(jsonName.size() + 4);
    for (char c : jsonName) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += char(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// JSON names and their snake_case forms of one message type.
const FieldDescriptor* findField(const Descriptor* descriptor, const std::string& key) {
    // Built once for each message type on each thread, on the first lookup, and kept until the
    // thread ends. Descriptor and field pointers serve as keys and values, so the descriptors must
    // live as long as the thread uses them.
    thread_local std::unordered_map<const Descriptor*,
                                    std::unordered_map<std::string, const FieldDescriptor*>>
        indexes;
    auto found = indexes.find(descriptor);
    if (found == indexes.end()) {
        std::unordered_map<std::string, const FieldDescriptor*> index;
        for (int i = 0; i < descriptor->field_count(); ++i) {
            const FieldDescriptor* field = descriptor->field(i);
            // The key is derived from the JSON name, not read from the schema's own field name.
            // emplace keeps the first entry if two fields give the same form; the second loop then
            // assigns with [] so that exact JSON names replace such entries.
            index.emplace(snakeCase(field->json_name()), field);
        }
        // JSON names win over a snake_case form that happens to equal another field's name.
        for (int i = 0; i < descriptor->field_count(); ++i) {
            const FieldDescriptor* field = descriptor->field(i);
            index[field->json_name()] = field;
        }
        found = indexes.emplace(descriptor, std::move(index)).first;
    }
    // A miss gives nullptr and no error, because only mergeMessage knows whether unknown keys are
    // to be skipped or refused.
    const auto field = found->second.find(key);
    return field == found->second.end() ? nullptr : field->second;
}

// Converts a JSON number or decimal string to Int, checking the range in 64 bits before narrowing.
// Int has to be a type whose limits fit into int64, as the two 32-bit types used here do; with a
// 64-bit unsigned type the casts of the upper limit would overflow.
template <typename Int> Int readInteger(const Json& value, const Path& path) {
    constexpr auto low = std::numeric_limits<Int>::min();
    constexpr auto high = std::numeric_limits<Int>::max();
    // Comes before the signed case because is_number_integer is true for unsigned values as well,
    // and one above the int64 maximum would turn negative if read as signed.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(high)) {
            path.fail(QStringLiteral("integer out of range"));
        }
        return Int(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // For uint32 the lower limit is 0, so -1 is refused here and does not wrap to 4294967295.
        if (number < std::int64_t(low) || number > std::int64_t(high)) {
            path.fail(QStringLiteral("integer out of range"));
        }
        return Int(number);
    }
    // Refuses by the JSON type, not by the value, so 42.0 and 1e3 fail although both are whole
    // numbers.
    if (value.is_number_float()) {
        path.fail(QStringLiteral("expected an integer, got a number with a fraction or exponent"));
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        std::int64_t number = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, error] = std::from_chars(text.data(), end, number);
        // from_chars stops at the first character that doesn't belong to the number, so ptr != end
        // is what refuses "42.0", "42 " and "1e3". It takes a minus sign but no plus sign or
        // leading space. Twenty characters are just enough for the int64 minimum,
        // -9223372036854775808, and the check also bounds runs of leading zeros.
        if (text.empty() || text.size() > 20 || error != std::errc() || ptr != end) {
            path.fail(QStringLiteral("expected a decimal integer in the string"));
        }
        if (number < std::int64_t(low) || number > std::int64_t(high)) {
            path.fail(QStringLiteral("integer out of range"));
        }
        return Int(number);
    }
    path.fail(QStringLiteral("expected an integer"));
}

// The enum value for a name or number, or nullptr when the enum has none.
const EnumValueDescriptor* readEnum(const FieldDescriptor* field, const Json& value, const Path& path) {
    const auto* type = field->enum_type();
    if (value.is_string()) {
        return type->FindValueByName(value.get_ref<const std::string&>());
    }
    // Floats are let through only so that readInteger refuses them with its own reason. A number
    // outside int32 fails there too, even when unknown values are to be skipped; only a
    // well-formed number with no enum value gives nullptr.
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
        return type->FindValueByNumber(readInteger<std::int32_t>(value, path));
    }
    path.fail(QStringLiteral("expected an enum name or number"));
}

std::string readBytes(const Json& value, const Path& path) {
    if (!value.is_string()) {
        path.fail(QStringLiteral("expected a Base64 string"));
    }
    const auto& text = value.get_ref<const std::string&>();
    // fromRawData wraps the JSON string without copying it, so the string must stay in place until
    // decoding is done; the decoded bytes are a separate buffer. Without the abort option,
    // characters outside the alphabet would be passed over silently and the caller would get wrong
    // bytes.
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        path.fail(QStringLiteral("invalid Base64"));
    }
    return decoded.decoded.toStdString();
}

// Declared ahead because setValue calls it for nested messages and it calls setValue for its
// members.
void mergeMessage(Message& target, const Json& value, UnknownFields unknown, Path& path, int depth);

// One scalar, enum or message value of `field` (singular or one list element).
// Returns false when an unknown enum value is skipped.
void setValue(Message& target, const FieldDescriptor* field, const Json& value, UnknownFields unknown,
              Path& path, int depth) {
    const Reflection* reflection = target.GetReflection();
    // Chooses between Add and Set in the cases below. For a repeated field each call appends one
    // element, so the caller has to loop over the array itself and pass the elements singly.
    const bool list = field->is_repeated();
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
        const auto number = readInteger<std::int32_t>(value, path);
        list ? reflection->AddInt32(&target, field, number) : reflection->SetInt32(&target, field, number);
        break;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
        const auto number = readInteger<std::uint32_t>(value, path);
        list ? reflection->AddUInt32(&target, field, number) : reflection->SetUInt32(&target, field, number);
        break;
    }
    case FieldDescriptor::CPPTYPE_BOOL:
        if (!value.is_boolean()) {
            path.fail(QStringLiteral("expected true or false"));
        }
        list ? reflection->AddBool(&target, field, value.get<bool>())
             : reflection->SetBool(&target, field, value.get<bool>());
        break;
    case FieldDescriptor::CPPTYPE_STRING: {
        std::string text;
        // Protobuf gives string and bytes fields the same C++ type, so only the schema type tells
        // whether the JSON text is to be decoded from Base64 or taken as it is.
        if (field->type() == FieldDescriptor::TYPE_BYTES) {
            text = readBytes(value, path);
        } else if (value.is_string()) {
            text = value.get_ref<const std::string&>();
        } else {
            path.fail(QStringLiteral("expected a string"));
        }
        list ? reflection->AddString(&target, field, std::move(text))
             : reflection->SetString(&target, field, std::move(text));
        break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
        const EnumValueDescriptor* enumValue = readEnum(field, value, path);
        // When skipping, a singular field keeps what it held before, and a list loses the element:
        // three names of which the second is unknown give a list of two, so later elements move up
        // by one.
        if (!enumValue) {
            if (unknown == UnknownFields::refuse) {
                path.fail(QStringLiteral("unknown enum value"));
            }
            return; // left unset
        }
        list ? reflection->AddEnum(&target, field, enumValue)
             : reflection->SetEnum(&target, field, enumValue);
        break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
        // MutableMessage creates the nested message or returns the one already there, so its
        // members are merged into existing content. The call alone marks the field as set, which
        // is why an empty object {} still leaves a present, empty message.
        Message* nested =
            list ? reflection->AddMessage(&target, field) : reflection->MutableMessage(&target, field);
        mergeMessage(*nested, value, unknown, path, depth + 1);
        break;
    }
    default:
        path.fail(QStringLiteral("field type not in the schema"));
    }
}

void mergeMessage(Message& target, const Json& value, UnknownFields unknown, Path& path, int depth) {
    // The root is depth 0 and each nested message adds one; lists and maps add nothing. This
    // bounds the recursion also for JSON that did not come through the text parser.
    if (depth > json::kMaxDepth) {
        path.fail(QStringLiteral("nested too deep"));
    }
    if (!value.is_object()) {
        path.fail(QStringLiteral("expected an object"));
    }
    const Descriptor* descriptor = target.GetDescriptor();
    const Reflection* reflection = target.GetReflection();
    for (const auto& [key, member] : value.items()) {
        const FieldDescriptor* field = findField(descriptor, key);
        // Pushed before the checks below so that their errors name the offending key, unknown ones
        // included.
        PathPart part(path, "." + key);
        if (!field) {
            if (unknown == UnknownFields::refuse) {
                path.fail(QStringLiteral("unknown key"));
            }
            continue;
        }
        // Null clears the field and so also removes a value the target held before the merge,
        // unlike an absent key, which leaves it alone.
        if (member.is_null()) {
            reflection->ClearField(&target, field);
            continue;
        }
        if (field->is_map()) {
            if (!member.is_object()) {
                path.fail(QStringLiteral("expected an object"));
            }
            // Every map of the schema is map<string, string>.
            const Descriptor* entryType = field->message_type();
            const FieldDescriptor* keyField = entryType->map_key();
            const FieldDescriptor* valueField = entryType->map_value();
            for (const auto& [entryKey, entryValue] : member.items()) {
                PathPart entryPart(path, "." + entryKey);
                if (!entryValue.is_string()) {
                    path.fail(QStringLiteral("expected a string"));
                }
                // Reflection shows a map as a list of entry messages, so a pair is added by
                // appending an entry and filling its key and value. SetString on a key or value of
                // another type is a fatal error in protobuf, so a map of a different kind in the
                // schema needs its own branch here.
                Message* entry = reflection->AddMessage(&target, field);
                entry->GetReflection()->SetString(entry, keyField, entryKey);
                entry->GetReflection()->SetString(entry, valueField, entryValue.get<std::string>());
            }
            continue;
        }
        if (field->is_repeated()) {
            if (!member.is_array()) {
                path.fail(QStringLiteral("expected a list"));
            }
            std::size_t index = 0;
            for (const auto& element : member) {
                PathPart elementPart(path, "[" + std::to_string(index++) + "]");
                // A list element can't be unset, so null has no meaning here and is refused in
                // both modes.
                if (element.is_null()) {
                    path.fail(QStringLiteral("null in a list"));
                }
                // Elements are appended to what the target already holds: merging a list of two
                // into a field with three leaves five. The depth is passed on unchanged, since
                // setValue adds one when it enters a message.
                setValue(target, field, element, unknown, path, depth);
            }
            continue;
        }
        setValue(target, field, member, unknown, path, depth);
    }
}

Json valueOf(const Message& message, const FieldDescriptor* field, int index);

// Goes through the fields that ListFields reports: singular fields that are present and lists or
// maps with at least one entry. An empty list therefore leaves no key behind, and a message with
// nothing set becomes {}.
Json writeMessage(const Message& message) {
    const Reflection* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    reflection->ListFields(message, &fields); // set fields, by number
    Json out = Json::object();
    for (const FieldDescriptor* field : fields) {
        const std::string& name = field->json_name();
        if (field->is_map()) {
            Json map = Json::object();
            const int size = reflection->FieldSize(message, field);
            const Descriptor* entryType = field->message_type();
            for (int i = 0; i < size; ++i) {
                const Message& entry = reflection->GetRepeatedMessage(message, field, i);
                // Assigning by key means that if the reflected entries hold a key twice, the later
                // one stays, as in a protobuf map.
                map[entry.GetReflection()->GetString(entry, entryType->map_key())] =
                    entry.GetReflection()->GetString(entry, entryType->map_value());
            }
            out[name] = std::move(map);
        } else if (field->is_repeated()) {
            Json list = Json::array();
            const int size = reflection->FieldSize(message, field);
            for (int i = 0; i < size; ++i) {
                list.push_back(valueOf(message, field, i));
            }
            out[name] = std::move(list);
        } else {
            // An empty bytes value is left out even when the field is set, so it reads back as
            // unset. An empty string field, by contrast, is written as "".
            if (field->type() == FieldDescriptor::TYPE_BYTES &&
                reflection->GetString(message, field).empty()) {
                continue;
            }
            // The index -1 tells valueOf to use the singular getters; 0 and above choose a list
            // element.
            out[name] = valueOf(message, field, -1);
        }
    }
    return out;
}

Json valueOf(const Message& message, const FieldDescriptor* field, int index) {
    const Reflection* r = message.GetReflection();
    const bool list = index >= 0;
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        return list ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field);
    case FieldDescriptor::CPPTYPE_UINT32:
        return list ? r->GetRepeatedUInt32(message, field, index) : r->GetUInt32(message, field);
    case FieldDescriptor::CPPTYPE_BOOL:
        return list ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field);
    case FieldDescriptor::CPPTYPE_STRING: {
        const std::string text =
            list ? r->GetRepeatedString(message, field, index) : r->GetString(message, field);
        // The same split as in setValue: bytes go out as Base64 because raw bytes need not be
        // valid UTF-8, which JSON text has to be.
        if (field->type() == FieldDescriptor::TYPE_BYTES) {
            return QByteArray::fromStdString(text).toBase64().toStdString();
        }
        return text;
    }
    case FieldDescriptor::CPPTYPE_ENUM:
        return (list ? r->GetRepeatedEnum(message, field, index) : r->GetEnum(message, field))->name();
    case FieldDescriptor::CPPTYPE_MESSAGE:
        return writeMessage(list ? r->GetRepeatedMessage(message, field, index)
                                 : r->GetMessage(message, field));
    default:
        return nullptr;
    }
}

// Builds a masked copy and leaves the input unchanged. A secret key hides its whole member, be it
// text, number, object or list, without looking inside: {"data":{"accessToken":"x","id":5}}
// becomes {"data":{"accessToken":"<SECRET>","id":5}}. Text with no key above it, such as a bare
// string at the root, stays readable.
Json maskValue(const Json& value) {
    if (value.is_object()) {
        Json copy = Json::object();
        for (const auto& [key, member] : value.items()) {
            copy[key] =
                ProtoJson::isSecretKey(QString::fromStdString(key)) ? Json(kSecretText) : maskValue(member);
        }
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto& element : value) {
            copy.push_back(maskValue(element));
        }
        return copy;
    }
    return value;
}

} // namespace

Json ProtoJson::write(const google::protobuf::Message& message) {
    return writeMessage(message);
}

QString ProtoJson::writeText(const google::protobuf::Message& message) {
    return json::dump(write(message));
}

// The target is not cleared first: singular fields are overwritten, lists grow and nested messages
// are merged. Each call starts with its own empty path at depth 0.
void ProtoJson::merge(google::protobuf::Message& target, const Json& value, UnknownFields unknown) {
    Path path;
    mergeMessage(target, value, unknown, path, 0);
}

void ProtoJson::mergeText(google::protobuf::Message& target, std::string_view text, UnknownFields unknown) {
    // Checked before parsing, since the parsed tree can take far more memory than the text.
    if (qsizetype(text.size()) > kMaxTextBytes) {
        throw ProtoFormatError(QStringLiteral("$"),
                               QStringLiteral("text of %1 bytes is over the limit").arg(text.size()));
    }
    Json value;
    try {
        value = json::parse(text);
    } catch (const JsonReadError& error) {
        // A parse error is turned into the same exception type as a misfit value, so callers
        // handle one type. Its path is "$" because no member has been reached yet.
        throw ProtoFormatError(QStringLiteral("$"), error.toString());
    }
    merge(target, value, unknown);
}

bool ProtoJson::isSecretKey(const QString& key) {
    // Tokens, secrets and passwords of every spelling, the bearer header, and the
    // key and iv that decrypt an attachment.
    const QString lower = key.toLower();
    // The first three words match anywhere in the name, so "refreshToken" and "client_secret" are
    // covered. "key" and "iv" must be the whole name, or harmless names such as "keyboard" or
    // "active" would be masked too.
    return lower.contains(QLatin1String("secret")) || lower.contains(QLatin1String("token")) ||
           lower.contains(QLatin1String("password")) || lower == QLatin1String("authorization") ||
           lower == QLatin1String("key") || lower == QLatin1String("iv");
}

Json ProtoJson::masked(const Json& value) {
    return maskValue(value);
}

// Gives the message's short type name, without its package, followed by the masked JSON.
QString ProtoJson::debugText(const google::protobuf::Message& message) {
    return QString::fromStdString(message.GetDescriptor()->name()) + QStringLiteral(" ") +
           json::dump(maskValue(write(message)));
}

// The type check has to come first because MessageDifferencer expects both messages to share one
// descriptor and reports anything else as a programming error. Descriptors are compared by
// address, so the messages must come from the same descriptor pool.
bool protoEquals(const google::protobuf::Message& a, const google::protobuf::Message& b) {
    if (a.GetDescriptor() != b.GetDescriptor()) {
        return false;
    }
    return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

std::size_t protoHash(const google::protobuf::Message& message) {
    // Deterministic bytes write map entries by key and leave unset fields and empty lists out,
    // as the equality does; the schema has no floating-point fields, whose -0 and 0 would differ.
    std::string bytes = message.GetDescriptor()->full_name();
    // The type name goes in front so that two types with equal bytes, such as two empty messages,
    // feed different input to the hash. The zero byte marks where the name ends.
    bytes.push_back('\0');
    {
        // StringOutputStream appends, so the name stays in front. The inner scope matters: the
        // coded stream hands back its unused buffer space only when destroyed, and before that the
        // string may end in bytes that don't belong to the message.
        google::protobuf::io::StringOutputStream stream(&bytes);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        message.SerializePartialToCodedStream(&coded);
    }
    // std::hash promises equal results only within one run of the program, so the value is not one
    // to store or send.
    return std::hash<std::string>{}(bytes);
}

} // namespace orvo::vc
