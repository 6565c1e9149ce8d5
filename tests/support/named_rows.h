#ifndef NAMED_ROWS_H
#define NAMED_ROWS_H

// Rows of parameterised tests that carry a `name`: it names the test
// instance (caseName<Row> as the name generator) and is what a failure
// prints for the row (a file brings the printer into its rows' namespace
// with `using named_rows::operator<<;`, where gtest looks for it).

#include <gtest/gtest.h>

#include <ostream>
#include <string>

template <class Row>
std::string caseName(const ::testing::TestParamInfo<Row> &info)
{
    return std::string(info.param.name);
}

namespace named_rows {

template <class Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(os << row.name)
{
    return os << row.name;
}

} // namespace named_rows

#endif // NAMED_ROWS_H
