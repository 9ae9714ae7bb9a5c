/*
 * Pins the texts, maps and table rows of the EMR domain. The enumeration tests tie each index to
 * its name and stored value. The reading tests parse a sample, change one part and expect either a
 * full record or JsonReadError, with no partly read result. The writing tests compare dumped text,
 * so key order and number format are part of what they fix. The copy and table tests cover values
 * that are kept, padded or cut.
 */
#include "domain/emr/emr_source.h"
#include "domain/emr/ombrix_search_form_saver.h"
#include "domain/emr/search_patient.h"
#include "domain/emr/search_patients_criteria.h"
#include "domain/emr/signatory_relationship.h"
#include "domain/emr/snap_pdf_item.h"
#include "domain/emr/table_data_sources.h"
#include "domain/emr/track_stream.h"
#include "domain/emr/visit_type.h"
#include "foundation/errors/argument_error.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

Json parse(const char* text) {
    return json::parse(std::string_view(text));
}

TEST(EmrEnumerations, NamesValuesAndUnknownTexts) {
    // The two arrays run in parallel and the position is the enumerator's index. A new
    // relationship must go at the same place in both, and the loop bound of 8 must grow with it.
    const char* relationships[] = {"family_member",      "legal_guardian", "self",
                                   "representative",     "blind",          "impaired",
                                   "other_relationship", "unable_to_sign"};
    const char* relationshipNames[] = {"familyMember",      "legalGuardian", "self",
                                       "representative",    "blind",         "impaired",
                                       "otherRelationship", "unableToSign"};
    for (int i = 0; i < 8; ++i) {
        const auto value = static_cast<SignatoryRelationship>(i);
        EXPECT_EQ(toValue(value), QLatin1String(relationships[i]));
        EXPECT_EQ(toName(value), QLatin1String(relationshipNames[i]));
        EXPECT_EQ(signatoryRelationshipFrom(QLatin1String(relationships[i])), value);
    }
    // Unlike the device enumerations, an unknown text throws here instead of falling back.
    // "familyMember" is refused because it is the name, while the stored value is "family_member".
    for (const char* unknown : {"", "Self", "familyMember", "guardian"}) {
        EXPECT_THROW(signatoryRelationshipFrom(QLatin1String(unknown)), StateError) << unknown;
    }

    const char* events[] = {"clock-in",    "clock-out",    "start-visit", "end-visit",
                            "distress-on", "distress-off", "periodic"};
    const char* eventNames[] = {"clockIn",    "clockOut",    "startVisit", "endVisit",
                                "distressOn", "distressOff", "periodic"};
    for (int i = 0; i < 7; ++i) {
        const auto event = static_cast<TrackStreamEvent>(i);
        EXPECT_EQ(toValue(event), QLatin1String(events[i]));
        EXPECT_EQ(toName(event), QLatin1String(eventNames[i]));
        EXPECT_EQ(trackStreamEventFromValue(QLatin1String(events[i])), event);
    }
    // Event values are joined by hyphens, so the underscore form "clock_in" does not match
    // "clock-in".
    EXPECT_THROW(trackStreamEventFromValue(QStringLiteral("clock_in")), StateError);

    const char* visitTypes[] = {"none", "scheduled", "emergency", "afterHours"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(toName(static_cast<VisitType>(i)), QLatin1String(visitTypes[i]));
    }
    // The menu leaves out none, which has an index and a name but is not offered as a choice.
    EXPECT_EQ(visitTypeMenuValues(),
              (QList<VisitType>{VisitType::scheduled, VisitType::emergency, VisitType::afterHours}));
    EXPECT_EQ(labelKey(VisitType::afterHours), QStringLiteral("label.visit_path.type.afterHours"));
    EXPECT_EQ(toName(UserState::none), QStringLiteral("none"));
    EXPECT_EQ(toName(UserState::startedVisit), QStringLiteral("startedVisit"));

    const char* criteria[] = {"lastName", "firstName",    "mrn",         "dob",
                              "zipCode",  "mobileNumber", "emailAddress"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(toName(static_cast<SearchPatientsCriteria>(i)), QLatin1String(criteria[i]));
    }
}

// The second name entry is empty on purpose, to show that a name without parts is accepted. The
// identifier carries a full type with one coding, so the failure test can break it at several
// depths.
constexpr const char* kPatient = R"({"resourceType":"Patient","id":"p-1","gender":"female",
    "birthDate":"1980-04-02",
    "identifier":[{"system":"urn:mrn","value":"MRN-7","type":{"coding":[{"system":"http://hl7","code":"MR"}]}}],
    "name":[{"given":["Ada","B."],"family":["Lovelace"]},{}]})";

TEST(SearchPatientRecord, ReadsTheFhirPatient) {
    const SearchPatient patient = SearchPatient::fromMap(parse(kPatient));
    EXPECT_EQ(patient.id, QStringLiteral("p-1"));
    ASSERT_EQ(patient.identifiers.size(), 1);
    EXPECT_EQ(patient.identifiers[0].system, QStringLiteral("urn:mrn"));
    EXPECT_EQ(patient.identifiers[0].value, QStringLiteral("MRN-7"));
    // The empty entry is kept, not skipped, so list positions match the input; it reads as a
    // default Name.
    ASSERT_EQ(patient.names.size(), 2);
    EXPECT_EQ(patient.names[0].given, (QStringList{QStringLiteral("Ada"), QStringLiteral("B.")}));
    EXPECT_EQ(patient.names[0].family, QStringList{QStringLiteral("Lovelace")});
    EXPECT_EQ(patient.names[1], Name{});
    EXPECT_EQ(patient.birthDate, QStringLiteral("1980-04-02"));

    Json bare = parse(kPatient);
    // A patient may lack both lists, which then read as empty. Once an entry is present, though,
    // its own required parts are checked.
    bare.erase("identifier");
    bare.erase("name");
    const SearchPatient minimal = SearchPatient::fromMap(bare);
    EXPECT_TRUE(minimal.identifiers.isEmpty());
    EXPECT_TRUE(minimal.names.isEmpty());
}

// A birth date is a calendar date: partial dates stay as given, a date-time
// keeps its date, and no time zone (nor a midnight in a daylight-saving gap) is
// involved.
TEST(SearchPatientRecord, BirthDatesAreDatesKeptAsGiven) {
    struct Case {
        const char* given;
        const char* kept; // nullptr: the read fails
    };
    // The failing rows cover two kinds of fault: "1980-13" and "1980-02-30" have the right shape
    // but name no real month or day, while "80" and "1980-4" lack digits. A time part is dropped
    // without shifting the day.
    const Case cases[] = {
        {"1980", "1980"},
        {"1980-04", "1980-04"},
        {"1980-04-02", "1980-04-02"},
        {"2011-12-30", "2011-12-30"}, // a day Samoa skipped
        {"1980-04-02T00:00:00Z", "1980-04-02"},
        {"1980-04-02 10:30:00", "1980-04-02"},
        {"1980-13", nullptr},
        {"1980-02-30", nullptr},
        {"80", nullptr},
        {"1980-4", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        Json map = parse(kPatient);
        map["birthDate"] = c.given;
        if (c.kept) {
            EXPECT_EQ(SearchPatient::fromMap(map).birthDate.toStdString(), c.kept) << c.given;
        } else {
            EXPECT_THROW(SearchPatient::fromMap(map), JsonReadError) << c.given;
        }
    }
}

TEST(SearchPatientRecord, AnyMissingOrMistypedRequiredValueFailsTheWhole) {
    // Applies one change to a freshly parsed patient, so each row below differs from a readable
    // map by a single fault.
    const auto mutate = [](auto change) {
        Json map = parse(kPatient);
        change(map);
        return map;
    };
    // Several faults sit deep inside an identifier or a name. They still fail the whole patient,
    // so a caller does not receive a record with a damaged entry dropped.
    const std::initializer_list<Json> bad{
        mutate([](Json& m) { m.erase("resourceType"); }),
        mutate([](Json& m) { m["gender"] = 1; }),
        mutate([](Json& m) { m.erase("id"); }),
        mutate([](Json& m) { m.erase("birthDate"); }),
        mutate([](Json& m) { m["birthDate"] = "02/04/1980"; }),
        mutate([](Json& m) { m["identifier"][0].erase("type"); }),
        mutate([](Json& m) { m["identifier"][0]["type"]["coding"][0].erase("code"); }),
        mutate([](Json& m) { m["identifier"][0]["type"]["coding"] = "MR"; }),
        mutate([](Json& m) { m["identifier"][0]["value"] = 7; }),
        mutate([](Json& m) { m["name"][0]["given"] = Json::array({1}); }),
        mutate([](Json& m) { m["name"] = Json::array({"Ada"}); }),
    };
    int row = 0;
    for (const Json& map : bad) {
        // The maps have no labels, so the message gives the position counted from 0: row 5 is the
        // identifier without a type.
        EXPECT_THROW(SearchPatient::fromMap(map), JsonReadError) << "row " << row;
        ++row;
    }
    // A type without codings is accepted.
    EXPECT_NO_THROW(Type::fromMap(Json::object()));
}

TEST(EmrSourceRecord, OrvoIdMustBeADecimalIntegerText) {
    // Takes a Json value, not a text, so that the same helper can also place the bare number 42
    // under orvo_id.
    const auto source = [](Json orvoId) {
        Json map = parse(R"({"name":"EMR","device_uuid":"d","pub_key":"k","pk_hash":"h"})");
        map["orvo_id"] = std::move(orvoId);
        return map;
    };
    EXPECT_EQ(EmrSource::fromJson(source("42")), (EmrSource{42, QStringLiteral("EMR"), QStringLiteral("d"),
                                                            QStringLiteral("k"), QStringLiteral("h")}));
    EXPECT_EQ(EmrSource::fromJson(source("-7")).orvoId, -7);
    // The whole text must be a decimal integer: a leading space, a hexadecimal prefix, a fraction
    // or trailing letters are refused. The number 42 fails because a text is required, and the
    // twenty-digit value exceeds the 64-bit range.
    for (const Json& bad : {Json("4x"), Json(""), Json("0x1A"), Json(" 42"), Json("1.5"), Json(42),
                            Json("99999999999999999999")}) {
        EXPECT_THROW(EmrSource::fromJson(source(bad)), JsonReadError) << bad.dump();
    }
    Json missing = source("1");
    missing.erase("pk_hash");
    EXPECT_THROW(EmrSource::fromJson(missing), JsonReadError);
}

TEST(TrackStreamRecord, WritesOnlyPresentValuesInOrder) {
    TrackStream sample;
    // The 999 milliseconds show that the time is cut to whole seconds: 1715688000999 is written as
    // 1715688000, where rounding would give 1715688001.
    sample.timestamp = QDateTime::fromMSecsSinceEpoch(1715688000999, Qt::UTC);
    sample.event = TrackStreamEvent::startVisit;
    sample.userState = UserState::startedVisit;
    sample.visitType = VisitType::afterHours;
    // False is still a present value and is written as "off"; only an unset field leaves its key
    // out.
    sample.distressed = false;
    sample.gps = true;
    sample.geoloc = GeoLocation{40.5, -73.0};
    EXPECT_EQ(
        sample.toMap().dump(),
        R"({"timestamp":1715688000,"event":"start-visit","user_state":"startedVisit","visit_type":"afterHours",)"
        R"("distressed":"off","gps":"on","geoloc":{"lat":40.5,"long":-73.0}})");

    // Set last but written second: the key order is fixed by toMap, not by the order in which
    // fields were filled.
    sample.localTime = QStringLiteral("2024-05-14 08:00:00");
    EXPECT_EQ(sample.toMap().begin().key(), "timestamp");
    EXPECT_EQ(std::next(sample.toMap().begin()).key(), "local_time");
    // With nothing set the map is empty; unset fields do not appear as null.
    EXPECT_EQ(TrackStream{}.toMap(), Json::object());
}

TEST(OmbrixSearchFormSaverRecord, CopyAndText) {
    const OmbrixSearchFormSaver saver{QStringLiteral("Doe"),
                                      QStringLiteral("Jo"),
                                      QString(),
                                      QStringLiteral("1990-01-01"),
                                      QStringLiteral("10001"),
                                      QString(),
                                      QString()};
    // The arguments follow the field order lastName, firstName, mrn. Passing nullopt first skips
    // lastName, which therefore stays "Doe".
    const OmbrixSearchFormSaver copy =
        saver.copyWith(std::nullopt, QStringLiteral("Jane"), QStringLiteral("M1"));
    EXPECT_EQ(copy.firstName, QStringLiteral("Jane"));
    EXPECT_EQ(copy.mrn, QStringLiteral("M1"));
    EXPECT_EQ(copy.lastName, QStringLiteral("Doe"));
    EXPECT_EQ(saver.copyWith(), saver);
    // Empty fields print as nothing after the colon, not as null.
    EXPECT_EQ(copy.toString(),
              QStringLiteral("OmbrixSearchFormSaver{lastName: Doe, firstName: Jane, mrn: M1, "
                             "dob: 1990-01-01, zip: 10001, mobile: , email: }"));
}

TEST(CompletedSignRecord, CopyReplacesOnlyWhatIsGiven) {
    const CompletedSign blank;
    EXPECT_EQ(blank.signer, SignatoryRelationship::self);
    EXPECT_EQ(blank.image, std::nullopt);
    // The first byte, 0x89, is outside ASCII, so the check also shows that image bytes are kept
    // raw. The hex escape ends before the P, which is not a hex digit.
    const CompletedSign signed_ = blank.copyWith(QByteArrayLiteral("\x89PNG"));
    EXPECT_EQ(signed_.image, QByteArrayLiteral("\x89PNG"));
    EXPECT_EQ(signed_.signer, SignatoryRelationship::self);
    // Here nullopt means "keep", so the image survives a change of signer, and passing nullopt
    // cannot clear it.
    const CompletedSign guardian = signed_.copyWith(std::nullopt, SignatoryRelationship::legalGuardian);
    EXPECT_EQ(guardian.image, signed_.image);
    EXPECT_EQ(guardian.signer, SignatoryRelationship::legalGuardian);
}

TEST(SnapPdfItemRecord, MapWithRealCorners) {
    const SnapPdfItem item{QStringLiteral("u1"),
                           QStringLiteral("/a.jpg"),
                           QStringLiteral("/a-edit.jpg"),
                           2,
                           90,
                           {QPointF(0, 0), QPointF(10.5, 20)},
                           true};
    // Corners are written as real numbers, so a coordinate of 0 appears as 0.0, while the effect
    // and the angle stay integers.
    EXPECT_EQ(
        item.toMap().dump(),
        R"({"uuid":"u1","sourceFile":"/a.jpg","editedFile":"/a-edit.jpg","editEffect":2,"rotationAngle":90,)"
        R"("cropBoundaries":[{"dx":0.0,"dy":0.0},{"dx":10.5,"dy":20.0}],"processed":true})");
}

TEST(TableDataSources, CsvRowsFitTheHeaderAndSheetRowsKeepTheirCells) {
    // With a header of 3 columns, the one-cell row is padded with two empty texts and the
    // four-cell row loses "extra". Numbers keep their JSON kind: 1 prints as "1" but 1.0 as "1.0".
    const CsvDataSource csv(
        {{Json("a"), Json(1), Json(2.5)}, {Json("short")}, {Json(1.0), Json(true), Json("x"), Json("extra")}},
        3);
    EXPECT_EQ(csv.rowCount(), 3);
    EXPECT_EQ(csv.getRow(0),
              (DataTableRow{0, {QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("2.5")}}));
    EXPECT_EQ(csv.getRow(1), (DataTableRow{1, {QStringLiteral("short"), QString(), QString()}}));
    EXPECT_EQ(csv.getRow(2),
              (DataTableRow{2, {QStringLiteral("1.0"), QStringLiteral("true"), QStringLiteral("x")}}));
    // Rows count from 0, so with three rows the index 3 is already past the end. Both it and a
    // negative index throw instead of returning an empty row.
    EXPECT_THROW(csv.getRow(3), ArgumentError);
    EXPECT_THROW(csv.getRow(-1), ArgumentError);

    // A sheet is given no column count, so its empty row keeps zero cells instead of being padded.
    // A null cell becomes an empty text and still holds its place.
    const XlsDataSource sheet({{Json("Name"), Json(nullptr), Json(3)}, {}});
    EXPECT_EQ(sheet.getRow(0), (DataTableRow{0, {QStringLiteral("Name"), QString(), QStringLiteral("3")}}));
    EXPECT_EQ(sheet.getRow(1), (DataTableRow{1, {}}));
    EXPECT_THROW(sheet.getRow(2), ArgumentError);
}

} // namespace
} // namespace orvo
