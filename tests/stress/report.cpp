/*
 * Collects the measures of a run as rows of ready text and lays them out as an aligned plain table
 * or as Markdown. Each recording method appends one row and settles at once whether it held; the
 * output only reads that result. An empty bound marks a figure, which gets no verdict and cannot
 * fail the run. Rows keep the order of the calls, so a case's rows must be recorded together for
 * its name to appear just once.
 */
#include "report.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace velderhop::stress {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void Report::figure(const std::string& caseName, const std::string& measure, const std::string& value) {
    rows_.push_back({caseName, measure, value, "", true});
}

void Report::atMost(const std::string& caseName, const std::string& measure, double value, double bound, int decimals,
                    const std::string& unit) {
    // The raw value is compared, not the rounded text: 5.04 against 5 at one decimal shows "5.0"
    // and "<= 5.0" yet is a fault. NaN fails too, since <= is false for it.
    rows_.push_back({caseName, measure, fixed(value, decimals) + unit, "<= " + fixed(bound, decimals) + unit,
                     value <= bound});
}

void Report::atLeast(const std::string& caseName, const std::string& measure, double value, double bound,
                     int decimals, const std::string& unit) {
    rows_.push_back({caseName, measure, fixed(value, decimals) + unit, ">= " + fixed(bound, decimals) + unit,
                     value >= bound});
}

void Report::check(const std::string& caseName, const std::string& measure, bool held, const std::string& value,
                   const std::string& bound) {
    std::string oneLine = value;
    // A line break or a bar would split the row in the tables, so each becomes a space.
    for (char& c : oneLine)
        if (c == '\n' || c == '\r' || c == '|') c = ' ';
    // 157 bytes and three dots make 160, the longest value kept whole.
    if (oneLine.size() > 160) oneLine = oneLine.substr(0, 157) + "...";
    rows_.push_back({caseName, measure, oneLine, bound, held});
}

void Report::fault(const std::string& caseName, const std::string& what) {
    rows_.push_back({caseName, "case ran to the end", what, "yes", false});
}

bool Report::allHeld() const {
    // Also true when no row was recorded.
    return std::all_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.held; });
}

namespace {

std::string verdict(const Row& r) {
    if (r.bound.empty()) return "";
    return r.held ? "ok" : "FAULT";
}

}  // namespace

std::string Report::text() const {
    // Start from the lengths of the header words: the paddings below are unsigned and would wrap
    // if a cell were wider than its column.
    std::size_t w[4] = {4, 7, 5, 5};
    for (const auto& r : rows_) {
        w[0] = std::max(w[0], r.caseName.size());
        w[1] = std::max(w[1], r.measure.size());
        w[2] = std::max(w[2], r.value.size());
        w[3] = std::max(w[3], r.bound.size());
    }
    std::ostringstream out;
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e) {
        out << a << std::string(w[0] - a.size() + 2, ' ') << b << std::string(w[1] - b.size() + 2, ' ')
            << std::string(w[2] - c.size(), ' ') << c << "  " << d << std::string(w[3] - d.size() + 2, ' ') << e
            << "\n";
    };
    line("case", "measure", "value", "bound", "");
    std::string last;
    for (const auto& r : rows_) {
        line(r.caseName == last ? "" : r.caseName, r.measure, r.value, r.bound, verdict(r));
        last = r.caseName;
    }
    return out.str();
}

std::string Report::markdown() const {
    std::ostringstream out;
    out << "| case | measure | value | bound | |\n|---|---|---:|---|---|\n";
    std::string last;
    for (const auto& r : rows_) {
        out << "| " << (r.caseName == last ? "" : r.caseName) << " | " << r.measure << " | " << r.value << " | "
            << r.bound << " | " << verdict(r) << " |\n";
        last = r.caseName;
    }
    return out.str();
}

}  // namespace velderhop::stress
