// The patient workspace's list models against Qt's model checker.
#include "features/ombrix/patients/patients_search_result.h"
#include "features/ombrix/room/ombrix_quick_messages_list.h"
#include "features/ombrix/room/select_assignee_sheet.h"
#include "support/model_contract.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// The range is half open, so listedPatients(1, 5, "Roe") gives the four patients 1 to 4, and a
// range with to at or below from gives none. The same id gets the same first name on every call,
// so two lists with the same start share their leading rows.
std::vector<VcPatient> listedPatients(int from, int to, const char* last = "Doe") {
    std::vector<VcPatient> out;
    for (int id = from; id < to; ++id) {
        VcPatient p;
        p.set_id(id);
        p.set_first_name("Pat " + std::to_string(id));
        p.set_last_name(last);
        out.push_back(p);
    }
    return out;
}

TEST(PatientWorkspaceModels, PatientPagesAgentsAndQuickMessagesKeepTheirRowsInStep) {
    PatientsListModel patients;
    // Every list starts at id 1: pages(20) holds 1 to 20 and pages(35) holds 1 to 35, so the
    // second extends the first and keeps its rows in place.
    const auto pages = [](int count) { return listedPatients(1, 1 + count); };
    checkModelContract(patients,
                       {{"first page", [&] { patients.setPatients(pages(20)); }, 20},
                        {"a further page", [&] { patients.setPatients(pages(35)); }, 35},
                        {"same rows, unshown fields",
                         [&] {
                             // Only the fourth row (id 4) differs, in its birth date; the names,
                             // ids and count stay as they were.
                             auto same = pages(35);
                             same[3].set_dob("1970-01-01");
                             patients.setPatients(same);
                         },
                         35},
                        {"a new search", [&] { patients.setPatients(listedPatients(1, 5, "Roe")); }, 4},
                        {"nothing found", [&] { patients.setPatients({}); }, 0}});

    ChatUsersModel agents;
    const auto users = [](int count) {
        // The vector is made at full size and filled in place, so count must not be negative: the
        // cast would turn it into a huge size.
        std::vector<VcChatUser> out(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            out[std::size_t(i)].set_id(i + 1);
            out[std::size_t(i)].set_full_name("Agent");
        }
        return out;
    };
    checkModelContract(agents, {{"agents", [&] { agents.setUsers(users(4)); }, 4},
                                {"fewer", [&] { agents.setUsers(users(1)); }, 1},
                                {"none", [&] { agents.setUsers({}); }, 0}});

    OmbrixQuickMessagesModel quick;
    const auto messages = [](int count) {
        std::vector<VcQuickMessage> out(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Only the text tells these rows apart, as no id is set.
            out[std::size_t(i)].set_message("Reply " + std::to_string(i));
        }
        return out;
    };
    checkModelContract(quick, {{"replies", [&] { quick.setMessages(messages(3)); }, 3},
                               {"none", [&] { quick.setMessages({}); }, 0}});
}

} // namespace
} // namespace orvo::test
