// The room's rows followed state by state (times at midday UTC, so each stays on its day in
// any time zone): after each change they read as rows built afresh
// from the same state, and the view hears only the rows that changed (never a reset).
#include "features/ombrix/room/widgets/ombrix_messages_model.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include <functional>

namespace orvo {
namespace {

namespace pb = ::orvo_protobuf;

// Serves as sender id and as participant id, so the patient's messages and the participant entry
// belong together.
constexpr quint32 kPatient = 701;

// Builds one text message unless another type is given. A sender other than the patient gets the
// name Alice Archer, so the id and not the name tells such senders apart.
OmbrixRoomMessage entry(quint32 id, quint32 senderId, const char* createdAt, const char* text,
                        pb::chat::MessageType type = pb::chat::TEXT) {
    OmbrixRoomMessage out;
    out.message.set_id(id);
    out.message.set_message_type(type);
    out.message.set_text(text);
    out.message.set_created_at(createdAt);
    out.message.mutable_sender()->set_id(senderId);
    out.message.mutable_sender()->set_first_name(senderId == kPatient ? "Pat" : "Alice");
    out.message.mutable_sender()->set_last_name(senderId == kPatient ? "Doe" : "Archer");
    return out;
}

// A participant has two ids. The second is the one that placeholders such as {{3001}} in a message
// text refer to.
void addParticipant(OmbrixChatRoomState& state, quint32 id, quint32 chatUserId, const char* first) {
    auto* participant = state.conversation.add_participants();
    participant->set_id(id);
    participant->set_chat_user_id(chatUserId);
    participant->set_first_name(first);
    participant->set_last_name("Doe");
}

// The state with the entry of message `id` changed: its page is copied, the others shared.
void edit(OmbrixChatRoomState& state, quint32 id, const std::function<void(OmbrixRoomMessage&)>& change) {
    const auto found = indexOfMessage(state.messages, id);
    // A failed assertion leaves only this helper, not the test. It also requires the function to
    // return void.
    ASSERT_TRUE(found.has_value());
    // The entry is copied, changed and put back as a new list, because the pages may be shared
    // with a state the model already holds.
    OmbrixRoomMessage entry = state.messages[*found];
    change(entry);
    state.messages = state.messages.replacedAt(*found, std::move(entry));
}

struct Step {
    const char* name;
    std::function<void(OmbrixChatRoomState&)> change;
    QStringList told; // what the view hears
};

// Writes down each signal as a short text, so a step can compare both the signals and their order.
// The connections hold a pointer to this object, so it must stay where it was built while the
// model is changing.
class Recorder {
public:
    explicit Recorder(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset,
                         [this] { seen << QStringLiteral("reset"); });
        // Both row numbers are inclusive: "insert 0-4" means five rows.
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
            seen << QStringLiteral("insert %1-%2").arg(a).arg(b);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
            seen << QStringLiteral("remove %1-%2").arg(a).arg(b);
        });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged,
                         [this] { seen << QStringLiteral("layout"); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex& b) {
                             seen << QStringLiteral("data %1-%2").arg(a.row()).arg(b.row());
                         });
    }
    QStringList seen;
};

// Only the width of the rectangle matters as input; the height is what the delegate has to work
// out.
QSize sizeAt(const OmbrixMessageDelegate& delegate, const QModelIndex& index, int width) {
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, 0);
    return delegate.sizeHint(option, index);
}

// One model lives through the whole list of steps while a new one is built after each. The first
// must report small changes and still end up equal to the second, so a wrongly kept row shows up
// as a difference.
TEST(OmbrixMessagesRows, EachChangeReadsAsRowsBuiltAfreshAndTellsTheViewOnlyWhatChanged) {
    OmbrixMessagesModel model;
    model.setOwnUserId(QStringLiteral("501"));
    // Attached before the first state is set, so it watches every change. In this mode a signal
    // that does not fit the rows ends the test run at once.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Recorder recorder(model);
    OmbrixMessageDelegate delegate;
    OmbrixChatRoomState state;
    state.conversation.set_id(41);
    addParticipant(state, kPatient, 3001, "Pat");
    addParticipant(state, 501, 2001, "Alice");
    // The state lists messages newest first while the rows run from oldest to newest. An arrival
    // goes in at position 0 and appears as the last row.
    const auto add = [](OmbrixChatRoomState& s, OmbrixRoomMessage message) {
        s.messages = insertedAt(s.messages, 0, std::move(message)); // newest first
    };

    // Each step builds on the state left by the one before, so the row numbers depend on the order
    // of the list. Day headings are rows too: the first page gives the heading of the 5th,
    // messages 1 and 2, the heading of the 6th and message 3, which are rows 0 to 4.
    const std::vector<Step> steps{
        {"first page",
         [&](OmbrixChatRoomState& s) {
             s.messages = {entry(3, 501, "2026-01-06T12:01:00.000Z", "Booked for you"),
                           entry(2, kPatient, "2026-01-05T12:02:00.000Z", "Can I book a visit?"),
                           entry(1, kPatient, "2026-01-05T12:01:00.000Z", "Hello")};
         },
         {QStringLiteral("insert 0-4")}},
        {"arrival on the same day",
         [&](OmbrixChatRoomState& s) { add(s, entry(4, kPatient, "2026-01-06T12:02:00.000Z", "Thanks")); },
         {QStringLiteral("insert 5-5")}},
        {"arrival on a new day",
         [&](OmbrixChatRoomState& s) {
             // The new day brings its heading as row 6 and the message as row 7. The text is long
             // so that it wraps differently at the two widths measured below.
             add(s, entry(5, kPatient, "2026-01-07T12:01:00.000Z",
                          "A longer question that wraps over "
                          "several lines in a bubble half the "
                          "row wide, or fewer in a wider one"));
         },
         {QStringLiteral("insert 6-7")}},
        {"read mark",
         [&](OmbrixChatRoomState& s) {
             // Message 3 sits in row 4, below two headings and messages 1 and 2. Only that row is
             // reported.
             edit(s, 3, [](OmbrixRoomMessage& m) {
                 auto* status = m.message.mutable_actual_status();
                 status->set_chat_message_id(3);
                 status->set_read_time("2026-01-06T12:03:00.000Z");
             });
         },
         {QStringLiteral("layout"), QStringLiteral("data 4-4")}},
        {"older page loading",
         [&](OmbrixChatRoomState& s) { s.pagination.isLoadingMore = true; },
         {QStringLiteral("layout"), QStringLiteral("data 1-1")}},
        {"older page loaded",
         [&](OmbrixChatRoomState& s) { s.pagination.isLoadingMore = false; },
         {QStringLiteral("layout"), QStringLiteral("data 1-1")}},
        {"older page shown",
         [&](OmbrixChatRoomState& s) {
             // Older messages belong at the end of the list, so the insert position is its size.
             // On screen they come first, as rows 0 to 2 with their heading.
             s.messages = insertedAt(s.messages, s.messages.size(),
                                     entry(0, kPatient, "2026-01-04T12:02:00.000Z", "Earlier"));
             // The oldest message becomes row 1. Its text names the patient by the chat user id
             // 3001, so the renaming in the next step has to change this row too.
             s.messages =
                 insertedAt(s.messages, s.messages.size(),
                            entry(9, 0, "2026-01-04T12:01:00.000Z", "{{3001}} opened", pb::chat::ESCALATION));
         },
         {QStringLiteral("insert 0-2")}},
        {"participant renamed",
         [&](OmbrixChatRoomState& s) { s.conversation.mutable_participants(0)->set_first_name("Patricia"); },
         {QStringLiteral("layout"), QStringLiteral("data 1-10")}},
        {"edited text",
         [&](OmbrixChatRoomState& s) {
             // After the older page, message 4 has moved from row 5 to row 8, because three rows
             // were put in above it.
             edit(s, 4, [](OmbrixRoomMessage& m) { m.message.set_text("Thanks, see you then"); });
         },
         {QStringLiteral("layout"), QStringLiteral("data 8-8")}},
        {"send pending",
         [&](OmbrixChatRoomState& s) {
             // A message still being sent has no time and no service id. It gets one row at the
             // end without a new day heading, and its localKey sets it apart from "Earlier", which
             // also has id 0.
             OmbrixRoomMessage pending = entry(0, 501, "", "On my way");
             pending.localKey = 77;
             add(s, std::move(pending));
         },
         {QStringLiteral("insert 11-11")}},
        {"send failed",
         [&](OmbrixChatRoomState& s) {
             // Changed by position and not through edit(), because id 0 does not single out this
             // message.
             OmbrixRoomMessage front = s.messages.front();
             front.failed = true;
             s.messages = s.messages.replacedAt(0, std::move(front));
         },
         {QStringLiteral("layout"), QStringLiteral("data 11-11")}},
        {"failed removed",
         [&](OmbrixChatRoomState& s) { s.messages = removedAt(s.messages, 0); },
         {QStringLiteral("remove 11-11")}},
        {"unchanged", [](OmbrixChatRoomState&) {}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(state);
        // Cleared just before setState, so only the signals of this step are compared.
        recorder.seen.clear();
        model.setState(state);
        EXPECT_EQ(recorder.seen, step.told);

        OmbrixMessagesModel fresh;
        fresh.setOwnUserId(QStringLiteral("501"));
        fresh.setState(state);
        // Going on with different row counts would read rows that one model does not have, so this
        // check stops the test.
        ASSERT_EQ(model.rowCount(), fresh.rowCount());
        for (int row = 0; row < model.rowCount(); ++row) {
            // The roles are walked as consecutive numbers. A new role is covered only if it lies
            // between these two.
            for (int role = OmbrixMessagesModel::KindRole; role <= OmbrixMessagesModel::TextLengthRole;
                 ++role) {
                EXPECT_EQ(model.index(row).data(role), fresh.index(row).data(role))
                    << "row " << row << " role " << role;
            }
            // The display text is asked for separately, because its role lies outside the range
            // above.
            EXPECT_EQ(model.index(row).data(), fresh.index(row).data()) << "row " << row;
            // The kept bounds follow the width they were wrapped at: the fresh rows are asked
            // at the widths in the other order.
            const QSize wide = sizeAt(delegate, model.index(row), 900);
            // If the kept size ignored the width, this would give back the size just measured at
            // 900 and differ from the fresh row.
            const QSize narrow = sizeAt(delegate, model.index(row), 420);
            EXPECT_EQ(narrow, sizeAt(delegate, fresh.index(row), 420)) << "row " << row;
            EXPECT_EQ(wide, sizeAt(delegate, fresh.index(row), 900)) << "row " << row;
        }
    }
    // Row 1 is still the message with the placeholder. It now shows the participant's new first
    // name with the last name.
    EXPECT_EQ(model.index(1).data().toString(), QStringLiteral("Patricia Doe opened"));
}

// A row's size is kept for the next layout, but a loaded thumbnail sizes its picture again.
TEST(OmbrixMessagesRows, AKeptRowSizeGivesWayToALoadedThumbnail) {
    OmbrixMessagesModel model;
    OmbrixMessageDelegate delegate;
    OmbrixChatRoomState state;
    state.conversation.set_id(41);
    addParticipant(state, kPatient, 3001, "Pat");
    OmbrixRoomMessage picture = entry(1, kPatient, "2026-01-05T12:01:00.000Z", "");
    pb::chat::Attachment* file = picture.message.add_attachments();
    file->set_id(9);
    file->set_content_type("image/png");
    file->set_file_name("scan.png");
    file->set_thumbnail_url("https://cdn.example/t.png");
    state.messages = {picture};
    model.setState(state);
    const int row = model.rowOfMessage(1);
    // The heading of the day also takes a row, so the row is looked up and not assumed to be 0.
    ASSERT_GE(row, 0);
    const QSize before = sizeAt(delegate, model.index(row), 800);
    // Asking twice fills and then uses the kept size; without that the check after the thumbnail
    // would prove less.
    EXPECT_EQ(sizeAt(delegate, model.index(row), 800), before);
    OmbrixRoomContentState content;
    QImage tall(100, 300, QImage::Format_RGB32);
    tall.fill(Qt::gray);
    // The key is the id of the attachment, 9, and not that of the message, 1.
    content.thumbnails[9] = OmbrixThumbnail{OmbrixThumbnail::Status::loaded, 1, tall};
    model.setContent(content);
    // The message itself has not changed. The new content alone has to discard the kept size, or
    // the 300 pixel high picture would be squeezed into the old row.
    EXPECT_GT(sizeAt(delegate, model.index(row), 800).height(), before.height());
}

// A bot's FAQ takes the place of the message's attachments; without one the attachments show.
TEST(OmbrixMessagesRows, AnFaqReplacesTheAttachmentsOfItsMessage) {
    OmbrixChatRoomState state;
    state.conversation.set_id(41);
    addParticipant(state, kPatient, 3001, "Pat");
    OmbrixRoomMessage both = entry(1, 9001, "2026-01-05T12:01:00.000Z", "See this", pb::chat::FAQ);
    both.message.mutable_payload()->mutable_bot_payload()->mutable_faq()->set_uuid("faq-1");
    OmbrixRoomMessage plain = entry(2, 9001, "2026-01-05T12:02:00.000Z", "See this");
    // Both messages get the same attachment, so a missing file part in the first can only come
    // from its FAQ.
    for (OmbrixRoomMessage* message : {&both, &plain}) {
        pb::chat::Attachment* file = message->message.add_attachments();
        file->set_id(9);
        file->set_content_type("application/pdf");
        file->set_file_name("leaflet.pdf");
    }
    // Newest first, as the state requires: the plain message is a minute later than the other.
    state.messages = {plain, both};
    OmbrixMessagesModel model;
    model.setOwnUserId(QStringLiteral("501"));
    model.setState(state);
    OmbrixMessageDelegate delegate;
    // Lists the kinds of the parts a bubble is made of. The parts are laid out in a rectangle of
    // the size the delegate itself asks for at a width of 700.
    const auto kinds = [&](quint32 id) {
        const QModelIndex index = model.index(model.rowOfMessage(id));
        std::vector<OmbrixBubblePart::Kind> out;
        for (const OmbrixBubblePart& part :
             OmbrixMessageDelegate::partsOf(QRect(QPoint(0, 0), sizeAt(delegate, index, 700)), index)) {
            out.push_back(part.kind);
        }
        return out;
    };
    // The comparison is with a list of one, so the FAQ must be there and the file must not.
    EXPECT_EQ(kinds(1), std::vector{OmbrixBubblePart::Kind::faq});
    EXPECT_EQ(kinds(2), std::vector{OmbrixBubblePart::Kind::file});
}

// Names and FAQ questions are the service's text: an override in one must not reorder what
// the row draws. A row with an override draws exactly what it draws without one.
TEST(OmbrixMessagesRows, AnOverrideInASendersNameOrAnFaqQuestionDoesNotReorderIt) {
    // Draws a single row into a picture, so the test compares what is visible and not the stored
    // text. The two texts are the only thing that varies between calls.
    const auto painted = [](const char* first, const char* question) {
        OmbrixChatRoomState state;
        state.conversation.set_id(41);
        addParticipant(state, kPatient, 3001, "Pat");
        OmbrixRoomMessage faq = entry(1, kPatient, "2026-01-05T12:01:00.000Z", "", pb::chat::FAQ);
        // Only the name in the message's sender changes; the participant in the conversation stays
        // "Pat".
        faq.message.mutable_sender()->set_first_name(first);
        faq.message.mutable_payload()->mutable_bot_payload()->mutable_faq()->set_uuid("faq-1");
        state.messages = {faq};
        OmbrixRoomContentState content;
        OmbrixFaqEntry loaded;
        loaded.status = OmbrixFaqEntry::Status::loaded;
        auto* text = loaded.faq.add_question();
        text->set_locale("en");
        text->set_value(question);
        // FAQ entries are keyed by the message id, here 1, and not by the uuid.
        content.faqs[1] = loaded;
        OmbrixMessagesModel model;
        model.setOwnUserId(QStringLiteral("501"));
        model.setState(state);
        model.setContent(content);
        const QModelIndex index = model.index(model.rowOfMessage(1));
        OmbrixMessageDelegate delegate;
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 700, 0);
        // The first rectangle only supplies the width. The row is then drawn at the size the
        // delegate returned for it.
        option.rect.setSize(delegate.sizeHint(option, index));
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        // A new QImage has undefined pixels; without the white ground two equal rows could compare
        // as different.
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        return image;
    };
    const QImage clean = painted("Pat", "Can I etae?");
    // U+202E turns the text after it to run from right to left. Drawn as it stands, "P" followed
    // by "at" would read "Pta", and "e" followed by "tae?" would read "e?eat".
    EXPECT_EQ(painted("P\u202Eat", "Can I e\u202Etae?"), painted("Pat", "Can I etae?"));
    // Those reordered texts, written out plainly, must give a different picture. This shows that
    // the comparison above would notice a reordering.
    EXPECT_NE(painted("Pta", "Can I e?eat"), clean);
}

} // namespace
} // namespace orvo
