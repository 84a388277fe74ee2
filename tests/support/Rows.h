#pragma once

#include <gtest/gtest.h>

#include <string>

// Names each row of a parameterised test by its `name` field.
struct RowName {
    template<typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const
    {
        return row.param.name;
    }
};

// Lets a row print as its name in test listings rather than as the bytes of
// the struct. Use after the struct, in the same namespace.
#define GRISAILLE_PRINT_ROW_BY_NAME(Row)                                                           \
    [[maybe_unused]] inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
