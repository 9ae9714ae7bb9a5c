// The quick replies model against Qt's model checker.
#include "features/conversation/conversation_quick_messages_list.h"
#include "support/model_contract.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// Loads the quick reply model with four rows, then one, then none through setRows, and hands each
// step with its expected row count to the shared model contract check.
TEST(ConversationModels, QuickRepliesReloadInStep) {
    QuickMessagesModel model;
    const auto replies = [](int count) {
        std::vector<QuickMessageEntity> out(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Ids count from 1 and texts from 0, so row 0 is id 1 with "Reply 0".
            out[std::size_t(i)].id = i + 1;
            out[std::size_t(i)].message = QStringLiteral("Reply %1").arg(i);
        }
        return out;
    };
    checkModelContract(model, {{"replies", [&] { model.setRows(replies(4)); }, 4},
                               {"fewer", [&] { model.setRows(replies(1)); }, 1},
                               {"none", [&] { model.setRows({}); }, 0}});
}

} // namespace
} // namespace orvo::test
