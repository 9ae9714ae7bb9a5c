// Every record of the service's schema, field by field: written and read back whole,
// read from its snake_case keys, and refused with the field's path on a wrong type or an
// integer outside its 32 bits. Walks the descriptors, so a record added to the schema is
// covered without a new case.

#include "vcclient/proto/apps/cw/response/translation_service.pb.h"
#include "vcclient/proto/apps/gs/request/qm.pb.h"
#include "vcclient/proto/apps/gs/response/qm.pb.h"
#include "vcclient/proto_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvo::vc {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Records nest into themselves (FAQ steps, parent groups, forms in forms, resources);
// three levels show the nesting without growing the fixture.
constexpr int kFillDepth = 3;

void collect(const Descriptor* descriptor, std::vector<const Descriptor*>& out) {
    if (descriptor->map_key() != nullptr) {
        return;
    }
    out.push_back(descriptor);
    for (int i = 0; i < descriptor->nested_type_count(); ++i) {
        collect(descriptor->nested_type(i), out);
    }
}

// Every message of every .proto file of the schema, from the generated pool.
std::vector<const Descriptor*> schemaMessages() {
    // The gs and cw files are reached by no other test of this executable; name one message
    // of each so the linker keeps their descriptors.
    static const Descriptor* const linked[] = {
        ::orvo_protobuf::apps::gs::request::qm::Remove::descriptor(),
        ::orvo_protobuf::apps::gs::response::qm::Item::descriptor(),
        ::orvo_protobuf::apps::cw::response::translation_service::Index::descriptor()};
    (void)linked;
    std::vector<const Descriptor*> out;
    const QString source = QStringLiteral(ORVO_VC_SOURCE_DIR) + QStringLiteral("/src");
    QDirIterator it(source + QStringLiteral("/vcclient/proto"), {QStringLiteral("*.proto")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) {
        files << QDir(source).relativeFilePath(it.next());
    }
    files.sort();
    for (const QString& name : files) {
        const auto* file =
            google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name.toStdString());
        EXPECT_NE(file, nullptr) << name.toStdString() << " is not linked into the test";
        if (!file) {
            continue;
        }
        for (int i = 0; i < file->message_type_count(); ++i) {
            collect(file->message_type(i), out);
        }
    }
    return out;
}

std::unique_ptr<Message> protoRecordsNewMessage(const Descriptor* descriptor) {
    return std::unique_ptr<Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

void fill(Message& message, int depth);

// One value of the field's element type that differs from its default in every way the
// wire form can lose: a sign, the top bit of a uint32, quotes and non-ASCII text, zero and
// high bytes, the last enum value.
void addValue(Message& message, const FieldDescriptor* field, int index, int depth) {
    const auto* r = message.GetReflection();
    const bool list = field->is_repeated();
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
        const std::int32_t value = -2147483647 + index;
        list ? r->AddInt32(&message, field, value) : r->SetInt32(&message, field, value);
        break;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
        const std::uint32_t value = 4294967295U - std::uint32_t(index);
        list ? r->AddUInt32(&message, field, value) : r->SetUInt32(&message, field, value);
        break;
    }
    case FieldDescriptor::CPPTYPE_BOOL:
        list ? r->AddBool(&message, field, index == 0) : r->SetBool(&message, field, true);
        break;
    case FieldDescriptor::CPPTYPE_STRING: {
        const std::string value = field->type() == FieldDescriptor::TYPE_BYTES
                                      ? std::string("\0\xff\x10", 3) + char('a' + index)
                                      : field->json_name() + " \"é\" " + std::to_string(index);
        list ? r->AddString(&message, field, value) : r->SetString(&message, field, value);
        break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
        const auto* type = field->enum_type();
        const auto* value = type->value(type->value_count() - 1 - index % type->value_count());
        list ? r->AddEnum(&message, field, value) : r->SetEnum(&message, field, value);
        break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        if (field->is_map()) {
            Message* entry = r->AddMessage(&message, field);
            const Descriptor* entryType = field->message_type();
            entry->GetReflection()->SetString(entry, entryType->map_key(), "k" + std::to_string(index));
            entry->GetReflection()->SetString(entry, entryType->map_value(), "v é");
        } else {
            fill(list ? *r->AddMessage(&message, field) : *r->MutableMessage(&message, field), depth + 1);
        }
        break;
    default:
        FAIL() << field->full_name() << ": a field type outside the schema";
    }
}

void fill(Message& message, int depth) {
    const Descriptor* descriptor = message.GetDescriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !field->is_map() &&
            depth >= kFillDepth) {
            continue;
        }
        // Fields go in by number, so of a oneof the last member stays set.
        for (int n = 0; n < (field->is_repeated() ? 2 : 1); ++n) {
            addValue(message, field, n, depth);
        }
    }
}

Json snakeKeys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) {
            out.push_back(snakeKeys(element));
        }
        return out;
    }
    if (!value.is_object()) {
        return value;
    }
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
        std::string snake;
        for (char c : key) {
            snake += (c >= 'A' && c <= 'Z') ? std::string{'_', char(c - 'A' + 'a')} : std::string{c};
        }
        out[snake] = snakeKeys(member);
    }
    return out;
}

TEST(ProtoRecords, EveryRecordIsWrittenInNumberOrderAndReadBackWhole) {
    const auto messages = schemaMessages();
    // The schema's 137 records and the translation-service Index that only holds its Data.
    EXPECT_EQ(messages.size(), 138U);
    for (const Descriptor* descriptor : messages) {
        SCOPED_TRACE(descriptor->full_name());
        auto full = protoRecordsNewMessage(descriptor);
        fill(*full, 0);
        const Json written = ProtoJson::write(*full);

        // One member per set field, by its JSON name, in ascending field number.
        std::vector<const FieldDescriptor*> set;
        full->GetReflection()->ListFields(*full, &set);
        std::vector<std::string> expectedKeys;
        for (const FieldDescriptor* field : set) {
            expectedKeys.push_back(field->json_name());
        }
        std::vector<std::string> keys;
        for (const auto& [key, member] : written.items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, expectedKeys);

        // Through text as a reply and a notification are read: nothing lost, nothing added.
        auto back = protoRecordsNewMessage(descriptor);
        ProtoJson::mergeText(*back, ProtoJson::writeText(*full).toStdString(), UnknownFields::refuse);
        EXPECT_TRUE(protoEquals(*full, *back)) << json::dump(written).toStdString();

        auto fromSnake = protoRecordsNewMessage(descriptor);
        ProtoJson::merge(*fromSnake, snakeKeys(written), UnknownFields::refuse);
        EXPECT_TRUE(protoEquals(*full, *fromSnake));

        // Absent members read as unset fields, which read as their defaults and write nothing.
        auto empty = protoRecordsNewMessage(descriptor);
        ProtoJson::merge(*empty, Json::object(), UnknownFields::refuse);
        EXPECT_EQ(empty->ByteSizeLong(), 0U);
        EXPECT_EQ(ProtoJson::writeText(*empty), QStringLiteral("{}"));
    }
}

// A value of another JSON type than the field's, and for integers the first value past
// each end of its range.
std::vector<Json> wrongValues(const FieldDescriptor* field) {
    if (field->is_map()) {
        return {Json::array({"a"}), Json{{"k", 1}}, Json("text")};
    }
    std::vector<Json> element;
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        element = {Json(true),         Json("4x"),          Json(1.5),     Json(42.0),
                   Json(2147483648LL), Json(-2147483649LL), Json::object()};
        break;
    case FieldDescriptor::CPPTYPE_UINT32:
        element = {Json(true),         Json("-1"), Json(1.5),     Json(42.0),
                   Json(4294967296LL), Json(-1),   Json::object()};
        break;
    case FieldDescriptor::CPPTYPE_BOOL:
        element = {Json("true"), Json(1), Json::object()};
        break;
    case FieldDescriptor::CPPTYPE_STRING:
        element = field->type() == FieldDescriptor::TYPE_BYTES
                      ? std::vector<Json>{Json(5), Json("@@"), Json::array()}
                      : std::vector<Json>{Json(5), Json(false), Json::object()};
        break;
    case FieldDescriptor::CPPTYPE_ENUM:
        element = {Json(true), Json("NOT_A_VALUE_OF_IT"), Json(99999), Json::object()};
        break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
        element = {Json("text"), Json(3), Json::array()};
        break;
    default:
        break;
    }
    if (!field->is_repeated()) {
        return element;
    }
    std::vector<Json> lists{Json::object(), Json("text")};
    for (const Json& value : element) {
        lists.push_back(Json::array({value}));
    }
    return lists;
}

TEST(ProtoRecords, EveryFieldRefusesAWrongValueNamingItsPathAndOnlyIt) {
    for (const Descriptor* descriptor : schemaMessages()) {
        for (int i = 0; i < descriptor->field_count(); ++i) {
            const FieldDescriptor* field = descriptor->field(i);
            for (const Json& value : wrongValues(field)) {
                const std::string case_ = descriptor->full_name() + "." + field->json_name() + " = " +
                                          json::dump(value).toStdString();
                auto message = protoRecordsNewMessage(descriptor);
                try {
                    ProtoJson::merge(*message, Json{{field->json_name(), value}}, UnknownFields::refuse);
                    ADD_FAILURE() << case_ << " was accepted";
                } catch (const ProtoFormatError& error) {
                    const QString path = QStringLiteral("$.") + QString::fromStdString(field->json_name());
                    EXPECT_TRUE(error.path() == path || error.path().startsWith(path + QLatin1Char('[')) ||
                                error.path().startsWith(path + QLatin1Char('.')))
                        << case_ << " failed at " << error.path().toStdString();
                }
            }
        }
    }
}

} // namespace
} // namespace orvo::vc
