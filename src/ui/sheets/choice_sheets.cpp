/*
 * Shows the app's short choice menus and turns the picked row into a typed answer. A typical show
 * function fills an ActionSheetSpec with rows, awaits showActionSheet and converts the QVariant it
 * yields. Rows usually carry an enumerator as an int, written by valueOf and read back by asEnum,
 * and an invalid QVariant stands for no choice. Many labels are looked up by a key made of a fixed
 * prefix and the text from toName, so those texts must match the translation files. The voice call
 * menu works differently: its row carries a handler that starts a detached coroutine, which may
 * ask for a number, closes the menu and then starts the call.
 */
#include "ui/sheets/choice_sheets.h"

#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/layout/adaptive_box.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

namespace orvo {
namespace {

// Shared by the sheets that set spec.width; the others keep the width ActionSheetSpec starts with.
constexpr int kSheetWidth = AdaptiveBox::kSheet;

// The row's value is an invalid QVariant, which asEnum and the isValid tests below read as no
// choice. A caller that needs a real answer for cancel has to replace the value, as
// showResendMessageSheet does.
ActionSheetRow cancelRow(bool isDefault = false, int weight = 400) {
    ActionSheetRow row{uiText(QStringLiteral("cta.cancel")), QVariant(), isDefault, false};
    row.weight = weight;
    return row;
}

// The validity test has to come first: toInt() on an invalid QVariant gives 0, so a cancelled
// sheet would otherwise read as the enumerator with value 0, quickForms for the attachment sheet.
// The int is not range-checked, so pass in values that valueOf produced for the same enum.
template <typename E> std::optional<E> asEnum(const QVariant& value) {
    if (!value.isValid()) {
        return std::nullopt;
    }
    return static_cast<E>(value.toInt());
}

// Stores the enumerator's number as a plain int, the form asEnum expects.
// AddFileSheetOption::audio, for example, travels as 3 and is cast back from 3.
template <typename E> QVariant valueOf(E e) {
    return QVariant(static_cast<int>(e));
}

// Without a Translations instance the raw key becomes the label, so a row can still be built.
QString plural(const QString& key, int count) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return Translations::instance()->plural(key, count);
}

// An empty string counts as a missing number, the same as an unset optional.
bool hasText(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

// The assisted-call row's steps; the options sheet stays open until they decide.
Task<> runAssistedCall(QPointer<Navigator> nav, std::weak_ptr<Route> sheetRoute, QPointer<ActionSheet> sheet,
                       VoiceCallContact contact, VoiceCallOptionsHooks hooks) {
    // Capturing by reference works because the parameters live in the coroutine's frame, which
    // lasts across each co_await. The route is removed only while it still exists and is active,
    // so a sheet the user has already closed is not removed again.
    const auto closeSheet = [&] {
        if (RoutePtr route = sheetRoute.lock(); route && route->isActive() && nav) {
            nav->removeRoute(route);
        }
    };
    // The coroutine holds the navigator through a QPointer, which turns null when the navigator is
    // destroyed.
    if (!nav) {
        co_return;
    }
    // The call goes ahead only when the hook is set and returns true; an unset hook is treated
    // like a false setting and leads to the alert.
    if (!hooks.blockCallerId || !hooks.blockCallerId()) {
        // Closed before the alert is awaited, so the alert does not sit on top of the options
        // sheet.
        closeSheet();
        AlertModal::Options options;
        options.message = QStringLiteral("message.block_call.message");
        options.actionText = QStringLiteral("cta.ok");
        // The title, message and button are given as translation keys, not as finished text.
        options.useTranslate = true;
        co_await AlertModal::show(*nav, QStringLiteral("message.block_call.title"), options);
        co_return;
    }
    // Mobile comes before phone, which is also the order of the rows in the number sheet. Equal
    // numbers are not merged: the same text in both fields gives two entries and so still asks.
    QStringList numbers;
    if (hasText(contact.mobileNumber)) {
        numbers << *contact.mobileNumber;
    }
    if (hasText(contact.phone)) {
        numbers << *contact.phone;
    }
    std::optional<QString> number;
    // With two numbers the user chooses in a second sheet while the options sheet stays open. A
    // single number is taken without asking. With none, the optional stays empty and the branch
    // below ends the flow.
    if (numbers.size() == 2) {
        number = co_await VoiceCallNumbersSheet::show(*nav, numbers);
    } else if (numbers.size() == 1) {
        number = numbers.front();
    }
    // Dismissing the number sheet ends the whole flow: the options sheet goes too, and no call is
    // started.
    if (!number) {
        closeSheet();
        AppLog::warn(QStringLiteral("Direct dismissed without selecting a number. Available numbers: [") +
                     numbers.join(QStringLiteral(", ")) + QLatin1Char(']'));
        co_return;
    }
    // Everything is checked again because the number sheet may have suspended the coroutine, and
    // the navigator, the sheet or its route may have gone meanwhile. Locking the weak pointer
    // keeps the route alive during the check.
    RoutePtr route = sheetRoute.lock();
    if (!nav || !sheet || !route || !route->isActive()) {
        closeSheet();
        AppLog::warn(QStringLiteral("Context is not mounted"));
        co_return;
    }
    // The options sheet is removed before the hook runs, so whatever the hook opens does not land
    // above it.
    closeSheet();
    if (hooks.startAssistedCall) {
        hooks.startAssistedCall(*nav, *number);
    }
}

} // namespace

// The last enumerator breaks out to the final return, so the function returns a value on every
// path. There is no default label, which lets a compiler with switch warnings point out an
// enumerator added without a case. The other switch-based toName functions follow the same
// pattern.
QString toName(AddAttachmentSheetOption option) {
    switch (option) {
    case AddAttachmentSheetOption::quickForms:
        return QStringLiteral("quickForms");
    case AddAttachmentSheetOption::camera:
        return QStringLiteral("camera");
    case AddAttachmentSheetOption::orvoFiles:
        return QStringLiteral("orvoFiles");
    case AddAttachmentSheetOption::photos:
        return QStringLiteral("photos");
    case AddAttachmentSheetOption::files:
        return QStringLiteral("files");
    case AddAttachmentSheetOption::location:
        break;
    }
    return QStringLiteral("location");
}

// AddFileSheet appends these texts to its label key, so changing one here means changing the
// translation key as well.
QString toName(AddFileSheetOption option) {
    switch (option) {
    case AddFileSheetOption::image:
        return QStringLiteral("image");
    case AddFileSheetOption::pdfDocument:
        return QStringLiteral("pdfDocument");
    case AddFileSheetOption::textDocument:
        return QStringLiteral("textDocument");
    case AddFileSheetOption::audio:
        return QStringLiteral("audio");
    case AddFileSheetOption::video:
        return QStringLiteral("video");
    case AddFileSheetOption::files:
        break;
    }
    return QStringLiteral("files");
}

// Used as the last part of the cta.file.quick_options keys; star and unstar are separate options
// with separate labels.
QString toName(FileQuickOptionsSheetOption option) {
    switch (option) {
    case FileQuickOptionsSheetOption::star:
        return QStringLiteral("star");
    case FileQuickOptionsSheetOption::unstar:
        return QStringLiteral("unstar");
    case FileQuickOptionsSheetOption::rename:
        return QStringLiteral("rename");
    case FileQuickOptionsSheetOption::info:
        return QStringLiteral("info");
    case FileQuickOptionsSheetOption::deleteFile:
        break;
    }
    return QStringLiteral("delete");
}

QString toName(ArchivedConversationSheetOptions option) {
    switch (option) {
    case ArchivedConversationSheetOptions::unarchive:
        return QStringLiteral("unarchive");
    case ArchivedConversationSheetOptions::open:
        return QStringLiteral("open");
    case ArchivedConversationSheetOptions::deleteConversation:
        break;
    }
    return QStringLiteral("delete");
}

// Anything other than individual is named messagingGroup, so a third enumerator would need its own
// branch here.
QString toName(NewContactType type) {
    return type == NewContactType::individual ? QStringLiteral("individual")
                                              : QStringLiteral("messagingGroup");
}

// A two-way choice: a new action would be named "remove" until it gets a branch.
QString toName(QuickMessageActions action) {
    return action == QuickMessageActions::edit ? QStringLiteral("edit") : QStringLiteral("remove");
}

QString toName(ResendMessageModalResult result) {
    switch (result) {
    case ResendMessageModalResult::cancel:
        return QStringLiteral("cancel");
    case ResendMessageModalResult::deleteMessage:
        return QStringLiteral("delete");
    case ResendMessageModalResult::resend:
        break;
    }
    return QStringLiteral("resend");
}

QString toName(AvatarSourceResult result) {
    switch (result) {
    case AvatarSourceResult::camera:
        return QStringLiteral("camera");
    case AvatarSourceResult::gallery:
        return QStringLiteral("gallery");
    case AvatarSourceResult::file:
        return QStringLiteral("file");
    case AvatarSourceResult::remove:
        break;
    }
    return QStringLiteral("remove");
}

// The enum's name is put in front so that an entry in the route settings can be read on its own,
// as in "AddAttachmentSheetOption.camera".
QString toString(AddAttachmentSheetOption option) {
    return QStringLiteral("AddAttachmentSheetOption.") + toName(option);
}

QString toString(AddFileSheetOption option) {
    return QStringLiteral("AddFileSheetOption.") + toName(option);
}

namespace {

// The option rows of the quick-message and call sheets: Metropolis 20 px, regular, set a little
// tight, lines 1.2 times the text size.
ActionSheetRow optionRow(ActionSheetRow row) {
    // Overwrites size, weight, spacing and line height, and leaves the label, value, colour and
    // handler as they were. A different weight therefore has to be set after this call, not before
    // it.
    row.pixelSize = 20;
    row.weight = 400;
    row.letterSpacing = -0.48;
    row.lineHeight = 1.2;
    return row;
}

} // namespace

// Zero is tested first, or it would be shown as a count of minutes. From 60 the integer division
// drops the remainder: 59 stays 59 minutes, 60 and 119 both give 1 hour, and 120 gives 2.
QString reminderLabel(int minutes) {
    if (minutes == 0) {
        return uiText(QStringLiteral("cta.do_not_remind"));
    }
    if (minutes >= 60) {
        return plural(QStringLiteral("cta.x_hour.times"), minutes / 60);
    }
    return plural(QStringLiteral("cta.x_min.times"), minutes);
}

// Both tables are built once, on the first call, and must hold an entry for each enumerator.
// Looking up an absent key in a const QMap yields a default value, here null text keys or glyph 0,
// and not an error.
ActionSheetRow ChatAttachmentAction::row(AddAttachmentSheetOption option) {
    static const QMap<AddAttachmentSheetOption, std::pair<const char*, const char*>> keys{
        {AddAttachmentSheetOption::quickForms, {"ombrix.quick_forms", "ombrix.opens_forms"}},
        {AddAttachmentSheetOption::camera, {"cta.camera", "cta.opens_camera"}},
        {AddAttachmentSheetOption::orvoFiles, {"cta.orvo_files", "cta.opens_pellary"}},
        {AddAttachmentSheetOption::photos, {"cta.photos", "cta.opens_gallery"}},
        {AddAttachmentSheetOption::files, {"cta.files", "cta.opens_file_browser"}},
        {AddAttachmentSheetOption::location, {"cta.location", "cta.share_location"}},
    };
    static const QMap<AddAttachmentSheetOption, char16_t> glyphs{
        {AddAttachmentSheetOption::quickForms, OrvoGlyph::attachQuickForms},
        {AddAttachmentSheetOption::camera, OrvoGlyph::attachCamera},
        {AddAttachmentSheetOption::orvoFiles, OrvoGlyph::attachOrvoFiles},
        {AddAttachmentSheetOption::photos, OrvoGlyph::attachPhotos},
        {AddAttachmentSheetOption::files, OrvoGlyph::attachFiles},
        {AddAttachmentSheetOption::location, OrvoGlyph::attachLocation},
    };
    // The first key of the pair is the title, the second the subtitle. The value is the option
    // itself, so the answer does not depend on where the row stands.
    ActionSheetRow row{uiText(QString::fromLatin1(keys[option].first)), valueOf(option)};
    row.subtitle = uiText(QString::fromLatin1(keys[option].second));
    row.icon = AppIcons::materialFor(glyphs[option]);
    row.color = currentTheme().primaryColor;
    // The theme's small title: black in the light theme, white in the dark one.
    row.subtitleColor = currentTheme().toolkitText.titleSmall.color;
    // The same title spacing and line height as in optionRow, but size and weight keep the row's
    // own defaults.
    row.letterSpacing = -0.48;
    row.lineHeight = 1.2;
    row.subtitleLetterSpacing = -0.31;
    row.subtitleLineHeight = 1.15;
    return row;
}

Task<std::optional<AddAttachmentSheetOption>>
AddAttachmentSheet::show(Navigator& navigator, QList<AddAttachmentSheetOption> options) {
    // Rows and names are filled in one pass and keep the caller's order. The names go into the
    // route settings, so the route records which options were offered. An empty list leaves a
    // sheet with just Cancel.
    ActionSheetSpec spec;
    Json names = Json::array();
    for (AddAttachmentSheetOption option : options) {
        spec.rows << ChatAttachmentAction::row(option);
        names.push_back(toString(option).toStdString());
    }
    spec.cancel = cancelRow();
    spec.width = kSheetWidth;
    spec.settings = AddAttachmentSheet::kRoute.settings(Json{{"options", names}});
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return asEnum<AddAttachmentSheetOption>(value);
}

Task<std::optional<AddFileSheetOption>> AddFileSheet::show(Navigator& navigator,
                                                           QList<AddFileSheetOption> options) {
    // Works like the attachment sheet, but with a title and with labels derived from toName, so a
    // new option needs a case there and a translation, not a table entry here.
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("label.files.new_file.title.add"));
    Json names = Json::array();
    for (AddFileSheetOption option : options) {
        // Text keys: label.files.new_file.option.{image,pdfDocument,textDocument,audio,video,files}
        spec.rows << ActionSheetRow{uiText(QStringLiteral("label.files.new_file.option.") + toName(option)),
                                    valueOf(option)};
        names.push_back(toString(option).toStdString());
    }
    spec.cancel = cancelRow(true);
    spec.width = kSheetWidth;
    spec.settings = AddFileSheet::kRoute.settings(Json{{"options", names}});
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return asEnum<AddFileSheetOption>(value);
}

// The caller decides which options apply; passing both star and unstar shows both. The last flag
// of the row is true for deletion alone.
Task<std::optional<FileQuickOptionsSheetOption>>
FileQuickOptionsSheet::show(Navigator& navigator, QList<FileQuickOptionsSheetOption> options) {
    ActionSheetSpec spec;
    for (FileQuickOptionsSheetOption option : options) {
        // Text keys: cta.file.quick_options.{star,unstar,rename,info,delete}
        spec.rows << ActionSheetRow{uiText(QStringLiteral("cta.file.quick_options.") + toName(option)),
                                    valueOf(option), false,
                                    option == FileQuickOptionsSheetOption::deleteFile};
    }
    spec.cancel = cancelRow(true);
    spec.width = kSheetWidth;
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return asEnum<FileQuickOptionsSheetOption>(value);
}

Task<std::optional<ArchivedConversationSheetOptions>> ArchivedConversationSheet::show(Navigator& navigator,
                                                                                      bool canOpen) {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("label.select_action"));
    // Open is inserted between the two fixed options. Values come from the enum, not from row
    // positions: with canOpen false, delete is the second row but still answers 2, not 1.
    QList<ArchivedConversationSheetOptions> options{ArchivedConversationSheetOptions::unarchive};
    if (canOpen) {
        options << ArchivedConversationSheetOptions::open;
    }
    options << ArchivedConversationSheetOptions::deleteConversation;
    for (ArchivedConversationSheetOptions option : options) {
        // Text keys: cta.conversation.{unarchive,open,delete}
        spec.rows << ActionSheetRow{uiText(QStringLiteral("cta.conversation.") + toName(option)),
                                    valueOf(option), false,
                                    option == ArchivedConversationSheetOptions::deleteConversation};
    }
    spec.cancel = cancelRow(true);
    spec.width = kSheetWidth;
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return asEnum<ArchivedConversationSheetOptions>(value);
}

// The title arrives ready to show and is not looked up here. The order of the list in the loop
// sets the order of the rows.
Task<std::optional<ContactsNameOrder>> ContactsNameOrderSheet::show(Navigator& navigator, QString title) {
    ActionSheetSpec spec;
    spec.title = title;
    for (ContactsNameOrder order :
         {ContactsNameOrder::firstNameLastName, ContactsNameOrder::lastNameFirstName}) {
        // Text keys: label.contacts.sort_order_{firstNameLastName,lastNameFirstName}
        spec.rows << ActionSheetRow{uiText(QStringLiteral("label.contacts.sort_order_") + toName(order)),
                                    valueOf(order)};
    }
    spec.cancel = cancelRow();
    spec.width = kSheetWidth;
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return asEnum<ContactsNameOrder>(value);
}

// The list is created on the first call and lives until the program ends, so the returned
// reference stays valid. Each entry serves both as the end of a translation key and as the value
// handed back to the caller, so these texts must not be translated.
const QStringList& ContactsSearchFilterSheet::defaultFilters() {
    static const QStringList filters{QStringLiteral("all_contacts"),
                                     QStringLiteral("individuals"),
                                     QStringLiteral("messaging_groups"),
                                     QStringLiteral("organization_groups"),
                                     QStringLiteral("roles"),
                                     QStringLiteral("oncall_groups")};
    return filters;
}

// Rows carry the filter's text as their value, so the result is read with toString() and not
// through asEnum. Each filter passed in needs a matching cta.contacts_filter_ translation.
Task<std::optional<QString>> ContactsSearchFilterSheet::show(Navigator& navigator, QStringList filters) {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("label.title.filter_contacts"));
    // The small grey caption in the system face (its stand-in on this desktop).
    spec.titleFamily = QStringLiteral("SF-Pro-Text");
    for (const QString& filter : filters) {
        // Text keys:
        // cta.contacts_filter_{all_contacts,individuals,messaging_groups,organization_groups,roles,oncall_groups}
        spec.rows << ActionSheetRow{uiText(QStringLiteral("cta.contacts_filter_") + filter), filter};
    }
    spec.cancel = cancelRow();
    spec.width = kSheetWidth;
    const QVariant value = co_await showActionSheet(navigator, spec);
    // Validity is tested, not emptiness: a QVariant holding an empty string is valid and would be
    // returned as a present, empty filter.
    co_return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

Task<std::optional<ConversationSubmitAction>> ConversationSubmitActionSheet::show(Navigator& navigator) {
    ActionSheetSpec spec;
    for (ConversationSubmitAction action :
         {ConversationSubmitAction::enter, ConversationSubmitAction::shiftEnter}) {
        spec.rows << ActionSheetRow{
            // Text keys: label.conversation.keyboard_submit.{enter,shiftEnter}
            uiText(QStringLiteral("label.conversation.keyboard_submit.") + toName(action)), valueOf(action)};
    }
    spec.cancel = cancelRow(true);
    spec.width = kSheetWidth;
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return asEnum<ConversationSubmitAction>(value);
}

// The rows run from small to large because the list below says so, whatever order the enum
// declares.
Task<std::optional<ConversationTextScale>> ConversationTextScaleSheet::show(Navigator& navigator) {
    ActionSheetSpec spec;
    for (ConversationTextScale scale :
         {ConversationTextScale::small, ConversationTextScale::regular, ConversationTextScale::large}) {
        // Text keys: label.conversation.text_scale.{small,regular,large}
        spec.rows << ActionSheetRow{uiText(QStringLiteral("label.conversation.text_scale.") + toName(scale)),
                                    valueOf(scale)};
    }
    spec.cancel = cancelRow(true);
    spec.width = kSheetWidth;
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return asEnum<ConversationTextScale>(value);
}

Task<std::optional<NewContactType>> NewContactTypeSheet::show(Navigator& navigator) {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("label.select_new_contact_type"));
    // Cancel is the last ordinary row here and spec.cancel stays unset. Its invalid value still
    // makes asEnum return nullopt, as with the other sheets.
    spec.rows << ActionSheetRow{uiText(QStringLiteral("cta.individual")), valueOf(NewContactType::individual)}
              << ActionSheetRow{uiText(QStringLiteral("cta.messaging_group")),
                                valueOf(NewContactType::messagingGroup)}
              << ActionSheetRow{uiText(QStringLiteral("cta.cancel")), QVariant(), false, true};
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return asEnum<NewContactType>(value);
}

// The answer is the number of minutes, so 60 is labelled as one hour but returned as 60. An empty
// optional means cancelled and must be kept apart from 0, which is a real answer.
Task<std::optional<int>> ReminderSheet::show(Navigator& navigator, QString title, Options options) {
    ActionSheetSpec spec;
    spec.title = title;
    const QColor blue = QColor::fromRgba(kActionSheetBlue);
    // The rows grow with the desktop's text size by a fifth of its excess.
    constexpr double kReminderDamping = 0.2;
    // Rows appear in the order of options.values, neither sorted nor freed of duplicates.
    for (int minutes : options.values) {
        ActionSheetRow row{reminderLabel(minutes), minutes};
        row.color = blue;
        row.textScaleDamping = kReminderDamping;
        spec.rows << row;
    }
    if (options.removeVisible) {
        // Removing a reminder answers 0, the same as the "do not remind" row, so the caller
        // handles both alike. This row keeps its flagged look and does not get the blue.
        ActionSheetRow remove{uiText(QStringLiteral("cta.remove_reminder")), 0, false, true};
        remove.textScaleDamping = kReminderDamping;
        spec.rows << remove;
    }
    // Cancel gets the same colour and damping as the minute rows, so the texts of the sheet scale
    // together.
    ActionSheetRow cancel = cancelRow();
    cancel.color = blue;
    cancel.textScaleDamping = kReminderDamping;
    spec.cancel = cancel;
    spec.width = kSheetWidth;
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt;
}

// Delete is offered in every case, resend only when canResend is true.
Task<ResendMessageModalResult> showResendMessageSheet(Navigator& navigator, bool canResend) {
    ActionSheetSpec spec;
    if (canResend) {
        spec.rows << ActionSheetRow{uiText(QStringLiteral("cta.resend")),
                                    valueOf(ResendMessageModalResult::resend)};
    }
    spec.rows << ActionSheetRow{uiText(QStringLiteral("cta.delete")),
                                valueOf(ResendMessageModalResult::deleteMessage), false, true};
    ActionSheetRow cancel = cancelRow(true);
    // Cancel carries a real value here, so pressing it answers ResendMessageModalResult::cancel
    // directly.
    cancel.value = valueOf(ResendMessageModalResult::cancel);
    spec.cancel = cancel;
    const QVariant chosen = co_await showActionSheet(navigator, spec);
    const auto value = asEnum<ResendMessageModalResult>(chosen);
    // Covers a sheet closed without any row being pressed: the invalid value becomes cancel too,
    // so callers have no empty case to handle.
    co_return value.value_or(ResendMessageModalResult::cancel);
}

Task<std::optional<AvatarSourceResult>> showAvatarOptionsSheet(Navigator& navigator) {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("label.pick_source_avatar"));
    // Marked by a colour of its own and not by the row flag that other sheets set on delete. The
    // gallery source has no row in this sheet, though the enum has a value for it.
    ActionSheetRow remove{uiText(QStringLiteral("cta.remove_avatar")), valueOf(AvatarSourceResult::remove)};
    remove.color = QColor::fromRgba(0xFFFB3142);
    spec.rows << ActionSheetRow{uiText(QStringLiteral("cta.camera")), valueOf(AvatarSourceResult::camera)}
              << ActionSheetRow{uiText(QStringLiteral("cta.files")), valueOf(AvatarSourceResult::file)}
              << remove;
    spec.cancel = cancelRow();
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return asEnum<AvatarSourceResult>(value);
}

Task<std::optional<QuickMessageActions>> showQuickMessageSheet(Navigator& navigator, bool showEdit) {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("label.quick_message_option"));
    spec.titleColor = currentTheme().scheme.surfaceVariant;
    // When editing is not offered, remove is the only choice besides Cancel.
    if (showEdit) {
        spec.rows << optionRow(
            ActionSheetRow{uiText(QStringLiteral("cta.edit")), valueOf(QuickMessageActions::edit)});
    }
    spec.rows << optionRow(ActionSheetRow{uiText(QStringLiteral("cta.remove")),
                                          valueOf(QuickMessageActions::remove), false, true});
    // Cancel does not go through optionRow and is set heavier, 600 against the 400 of the option
    // rows.
    spec.cancel = cancelRow(false, 600);
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return asEnum<QuickMessageActions>(value);
}

// The navigator is held by reference and used again after the sheet closes, so it must outlive the
// returned task.
Task<std::optional<SheetUser>>
UserSelectionSheet::show(Navigator& navigator, QList<SheetUser> users,
                         std::function<void(Navigator&, const SheetUser&)> action) {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("cta.support_settings_report_error"));
    spec.message = uiText(QStringLiteral("message.choose_report_user"));
    // The value is the index into users and not the name, so two users with the same display name
    // can still be told apart.
    for (int i = 0; i < users.size(); ++i) {
        spec.rows << ActionSheetRow{users[i].displayName, i};
    }
    spec.cancel = cancelRow();
    const QVariant value = co_await showActionSheet(navigator, spec);
    // The validity test matters here as well: an invalid value converts to 0 and would pick the
    // first user on cancel. The range test protects the indexing below.
    if (!value.isValid() || value.toInt() < 0 || value.toInt() >= users.size()) {
        co_return std::nullopt;
    }
    const SheetUser chosen = users[value.toInt()];
    // The action may be empty. When set, it runs to its end before the awaiting caller receives
    // the chosen user.
    if (action) {
        action(navigator, chosen);
    }
    co_return chosen;
}

// Each number is both the label and the value, so the caller gets back exactly the text it passed
// in. runAssistedCall uses this sheet when a contact has two numbers.
Task<std::optional<QString>> VoiceCallNumbersSheet::show(Navigator& navigator, QStringList numbers) {
    ActionSheetSpec spec;
    Json list = Json::array();
    for (const QString& number : numbers) {
        spec.rows << ActionSheetRow{number, number};
        list.push_back(number.toStdString());
    }
    spec.cancel = cancelRow();
    spec.settings = VoiceCallNumbersSheet::kRoute.settings(Json{{"numbersList", list}});
    const QVariant value = co_await showActionSheet(navigator, spec);
    co_return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

Task<> VoiceCallOptionsSheet::show(Navigator& navigator, VoiceCallContact contact,
                                   VoiceCallOptionsHooks hooks) {
    // Uses the same test as runAssistedCall, so a contact that gets past this point has at least
    // one number there. An empty optional in that coroutine then means the number sheet was
    // dismissed.
    if (!hasText(contact.mobileNumber) && !hasText(contact.phone)) {
        AlertModal::Options options;
        options.message = QStringLiteral("message.orvo_call.phone_number_missing.message");
        options.useTranslate = true;
        co_await AlertModal::show(navigator, QStringLiteral("message.orvo_call.phone_number_missing.title"),
                                  options);
        co_return;
    }
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("label.select_call_type"));
    spec.titleColor = currentTheme().scheme.surfaceVariant;
    spec.cancel = cancelRow(false, 600);
    // A missing number becomes JSON null and an empty one stays an empty string, so the route
    // settings keep the two cases apart.
    const auto text = [](const std::optional<QString>& value) {
        return value ? Json(value->toStdString()) : Json();
    };
    spec.settings =
        VoiceCallOptionsSheet::kRoute.settings(Json{{"orvoId", contact.orvoId},
                                                    {"phone", text(contact.phone)},
                                                    {"mobileNumber", text(contact.mobileNumber)}});
    // The sheet is made in a function because the row's handler needs a pointer to the sheet it
    // belongs to. The reference captures hold because this coroutine's frame stays alive while
    // showActionSheet is awaited below.
    const auto build = [&]() -> ActionSheet* {
        auto* sheet = new ActionSheet(spec);
        QPointer<Navigator> nav(&navigator);
        QPointer<ActionSheet> guard(sheet);
        // The row has no value to answer with; pressing it works through onPressed.
        ActionSheetRow assisted{uiText(QStringLiteral("cta.orvo_assisted_call")), QVariant()};
        assisted.color = currentTheme().primaryColor;
        assisted = optionRow(assisted);
        // The handler keeps copies of contact and hooks and guarded pointers to the navigator and
        // the sheet, since it may run long after build has returned. Once the sheet is destroyed,
        // a press does nothing.
        assisted.onPressed = [nav, guard, contact, hooks] {
            if (guard) {
                // The route is read at the press because the sheet has only just been constructed
                // when the row is built. The steps run detached: they close this sheet themselves
                // and may still be showing an alert after it has gone.
                runDetached(runAssistedCall(nav, guard->route(), guard, contact, hooks),
                            QStringLiteral("Starting an assisted call failed"));
            }
        };
        sheet->addRow(assisted);
        return sheet;
    };
    // The yielded value is dropped, since the row acts through its handler. The task can complete
    // as soon as the sheet closes, while runAssistedCall is still at work.
    co_await showActionSheet(navigator, std::function<ActionSheet*()>(build), 0, spec.settings);
}

} // namespace orvo
