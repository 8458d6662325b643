#pragma once
// The figures of a run: one row per measure, its value, its bound and
// whether it held. Rows without a bound are figures for the record.

#include <string>
#include <vector>

namespace velderhop::stress {

struct Row {
    std::string caseName;
    std::string measure;
    std::string value;
    std::string bound;  // empty: a figure, not a check
    bool held = true;
};

class Report {
public:
    void figure(const std::string& caseName, const std::string& measure, const std::string& value);
    // value <= bound
    void atMost(const std::string& caseName, const std::string& measure, double value, double bound, int decimals = 0,
                const std::string& unit = "");
    // value >= bound
    void atLeast(const std::string& caseName, const std::string& measure, double value, double bound, int decimals = 0,
                 const std::string& unit = "");
    void check(const std::string& caseName, const std::string& measure, bool held, const std::string& value,
               const std::string& bound);
    // A case that could not finish: a fault in itself.
    void fault(const std::string& caseName, const std::string& what);

    bool allHeld() const;
    std::string text() const;
    std::string markdown() const;

private:
    std::vector<Row> rows_;
};

std::string fixed(double value, int decimals);

}  // namespace velderhop::stress
