#pragma once
// The rows of a parameterised test carry a `name`. GoogleTest shows a row as
// its name through PrintTo ("GetParam() = TwoObjects"), not as the row's
// bytes. A test file brings it in beside its rows: `using test::PrintTo;`.

#include <concepts>
#include <ostream>
#include <string_view>

namespace velderhop::test {

template <class Case>
concept NamedCase = requires(const Case& row) {
    { row.name } -> std::convertible_to<std::string_view>;
};

template <NamedCase Case>
void PrintTo(const Case& row, std::ostream* os) {
    *os << std::string_view(row.name);
}

}  // namespace velderhop::test
