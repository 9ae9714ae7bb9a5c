/*
 * Checks the text of a captured stack: one line per frame, innermost first, with demangled names,
 * without the capturing function, and cut to a given number of frames. A recursive helper makes
 * the stack as deep as a test needs.
 */
#include "foundation/stack_trace.h"

#include <gtest/gtest.h>

namespace orvo {

// External and never inlined, so its frame is on the stack under its own exported name.
[[gnu::noinline]] QString stackTraceTestCaller(int depth, int maxFrames) {
    if (depth > 0) {
        QString inner = stackTraceTestCaller(depth - 1, maxFrames);
        // Keeps the recursion from becoming a tail call.
        inner.squeeze();
        return inner;
    }
    return currentStack(maxFrames);
}

namespace {

TEST(StackTrace, NamesTheCallingFunctionDemangledInnermostFirst) {
    const QString stack = stackTraceTestCaller(0, 32);
    const QStringList lines = stack.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2) << stack.toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("#1 orvo::stackTraceTestCaller(int, int)")))
        << stack.toStdString();
    EXPECT_FALSE(stack.contains(QStringLiteral("currentStack"))) << stack.toStdString();
}

TEST(StackTrace, KeepsAtMostTheGivenNumberOfFrames) {
    struct Case {
        int maxFrames;
        qsizetype lines;
    };
    // Depth 60 puts 61 helper frames on the stack, more than the largest limit of 32, so the limit
    // alone decides the number of lines.
    for (const Case& c : {Case{32, 32}, Case{3, 3}, Case{1, 1}}) {
        const QString stack = stackTraceTestCaller(60, c.maxFrames);
        EXPECT_EQ(stack.split(QLatin1Char('\n')).size(), c.lines) << c.maxFrames;
        EXPECT_TRUE(stack.startsWith(QStringLiteral("#1 orvo::stackTraceTestCaller"))) << c.maxFrames;
    }
    // A zero or negative limit gives an empty string and no error.
    EXPECT_TRUE(stackTraceTestCaller(0, 0).isEmpty());
    EXPECT_TRUE(stackTraceTestCaller(0, -4).isEmpty());
}

} // namespace
} // namespace orvo
