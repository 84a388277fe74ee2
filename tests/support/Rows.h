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
