#pragma once

#include "foundation/errors/argument_error.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::test {

// The expected stored and wire form of one enumeration value.
template <typename E> struct EnumCase {
    E value;
    int index;
    const char* name;
    const char* wire = nullptr; // for enumerations with toWire
};

// Pins an enumeration's storage format: the cases list every value in index
// order, each with its name, printed form and (where it has one) wire string;
// the name table holds nothing beyond them.
template <typename E>
void expectEnumTable(const std::string& enumName, const std::vector<EnumCase<E>>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const EnumCase<E>& c = cases[i];
        SCOPED_TRACE(enumName + "." + c.name);
        EXPECT_EQ(c.index, static_cast<int>(i)) << "cases must list every value in index order";
        EXPECT_EQ(static_cast<int>(c.value), c.index);
        EXPECT_EQ(toName(c.value).toStdString(), c.name);
        EXPECT_EQ(toString(c.value).toStdString(), enumName + "." + c.name);
        if constexpr (requires(E value) { toWire(value); }) {
            ASSERT_NE(c.wire, nullptr) << "missing expected wire string";
            EXPECT_EQ(toWire(c.value).toStdString(), c.wire);
        }
    }
    EXPECT_TRUE(toName(static_cast<E>(cases.size())).isEmpty()) << enumName << " has more values than listed";
}

// The message of an ArgumentError thrown by `parse`, or "<no error>".
template <typename F> std::string argumentErrorOf(F&& parse) {
    try {
        parse();
    } catch (const ArgumentError& error) {
        return error.message().toStdString();
    }
    return "<no error>";
}

} // namespace orvo::test
