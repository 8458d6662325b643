#pragma once
// The results table: one row per figure, one column per way of carrying the
// traffic, the program's ratios to nginx and to the direct path, and the
// target check.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace velderhop::bench {

enum Mode { Direct = 0, Nginx = 1, Velderhop = 2 };
inline constexpr std::array<const char*, 3> modeNames = {"direct", "nginx", "velderhop"};

struct Row {
    std::string scenario;
    std::array<std::optional<double>, 3> values;
    int decimals = 0;
    std::string target;         // empty: no target for this row
    std::optional<bool> passed;  // unset: target not checkable (a column is missing)
};

struct Report {
    std::vector<Row> rows;
    std::vector<std::string> notes;

    // PASS, FAIL or n/a for every row with a target; true when none failed
    // and every target could be checked.
    bool allPassed() const;
    std::string text() const;
    std::string markdown() const;
};

}  // namespace velderhop::bench
