// The contacts tab's list models against Qt's model checker.
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/on_call_screens.h"
#include "support/model_contract.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// Fills in just the id, the type and the names. The id is what selection and checks refer to, and
// keeping it under a new name makes a rename of the same contact.
ContactView listedContact(std::int64_t id, const char* first, const char* last) {
    ContactView c;
    c.orvoId = id;
    c.contactType = OrvoContactType::user;
    c.firstName = QString::fromLatin1(first);
    c.lastName = QString::fromLatin1(last);
    return c;
}

// The steps run in order on one model, each with a label, a change and the row count expected
// after it, so a step starts from what the one before left behind. Reordering them would change
// the expected counts.
TEST(ContactsTabModels, TheSectionedListReplacesOnlyWhatChanged) {
    for (const bool sections : {true, false}) {
        SCOPED_TRACE(sections ? "with letter headers" : "without headers");
        ContactsListModel model;
        model.setSections(sections);
        // Sorting stays by last name throughout; only the display order varies. That is why the
        // display step keeps its 3 contacts and 2 headers.
        const auto set = [&](std::vector<ContactView> contacts, ContactsNameOrder display) {
            model.setContacts(contacts, ContactsNameOrder::lastNameFirstName, display);
        };
        // Header rows count only when sections are on: rows(3, 2) is 5 with them and 3 without.
        const auto rows = [&](int contacts, int headers) { return contacts + (sections ? headers : 0); };
        // Baker and Bell share the letter B, so these four contacts make three sections, and
        // adding or removing Ben alone leaves the headers as they are.
        const auto ann = listedContact(1, "Ann", "Archer");
        const auto bea = listedContact(2, "Bea", "Baker");
        const auto ben = listedContact(3, "Ben", "Bell");
        const auto cy = listedContact(4, "Cy", "Chen");
        checkModelContract(model,
                           {{"first load",
                             [&] {
                                 set({ann, bea, cy}, ContactsNameOrder::lastNameFirstName);
                             },
                             rows(3, 3)},
                            {"one into a section",
                             [&] {
                                 set({ann, bea, ben, cy}, ContactsNameOrder::lastNameFirstName);
                             },
                             rows(4, 3)},
                            {"a section emptied",
                             [&] {
                                 set({bea, ben, cy}, ContactsNameOrder::lastNameFirstName);
                             },
                             rows(3, 2)},
                            {"display order",
                             [&] {
                                 set({bea, ben, cy}, ContactsNameOrder::firstNameLastName);
                             },
                             rows(3, 2)},
                            {"renamed into another section",
                             [&] {
                                 // Changes a copy with the same id. Bell becomes Zed, so Ben
                                 // leaves the B section, which keeps Bea, and opens one for Z:
                                 // three contacts under B, C and Z.
                                 auto moved = ben;
                                 moved.lastName = QStringLiteral("Zed");
                                 set({bea, cy, moved}, ContactsNameOrder::firstNameLastName);
                             },
                             rows(3, 3)},
                            {"selection and checks",
                             [&] {
                                 // Ids 2 and 4 are Bea and Cy, both still listed. Selecting,
                                 // checking and clearing the selection change how rows look, not
                                 // how many there are.
                                 model.setSelectedId(2);
                                 model.setCheckedIds({2, 4});
                                 model.setSelectedId(std::nullopt);
                             },
                             rows(3, 3)},
                            {"all gone", [&] { set({}, ContactsNameOrder::firstNameLastName); }, 0},
                            {"back", [&] { set({cy}, ContactsNameOrder::firstNameLastName); }, rows(1, 1)}});
    }
}

// This list has no headers, so the row count is the number of groups, and the steps that only move
// the selection leave it alone.
TEST(ContactsTabModels, OnCallGroupsFollowTheirListAndSelection) {
    OnCallGroupsModel model;
    // The name is built from the id, so group 2 reads "On call 2" and no two groups look alike.
    const auto group = [](std::int64_t id) {
        OnCallGroupEntity g;
        g.orvoId = id;
        g.contactType = OrvoContactType::onCallGroup;
        g.name = QStringLiteral("On call %1").arg(id);
        return g;
    };
    checkModelContract(model, {{"groups",
                                [&] {
                                    model.setGroups({group(1), group(2), group(3)});
                                },
                                3},
                               {"picked", [&] { model.setSelectedId(2); }, 3},
                               {"the picked one left",
                                [&] {
                                    // Group 2 is selected when it leaves, so the model holds a
                                    // selection without a row. The next step moves the selection
                                    // from there to group 3, which must work although the old one
                                    // has no row to refresh.
                                    model.setGroups({group(1), group(3)});
                                },
                                2},
                               {"picked elsewhere", [&] { model.setSelectedId(3); }, 2},
                               {"none", [&] { model.setGroups({}); }, 0}});
}

} // namespace
} // namespace orvo::test
