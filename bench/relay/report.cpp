/*
 * Turns a Report into a plain text table or a Markdown table and decides whether the run as a
 * whole passed. Both renderers take their content from cells(), which formats every figure, ratio
 * and verdict once and puts the header in as the first line, so the two outputs differ only in
 * layout. The column order set there is relied on again by the alignment rules in text() and
 * markdown().
 */
#include "report.hpp"

#include <algorithm>
#include <cstdio>

namespace velderhop::bench {

namespace {

std::string number(const std::optional<double>& v, int decimals) {
    if (!v) return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *v);
    // Thousands separators keep the rates readable.
    const std::string s = text;
    // Only the digits between sign and decimal point are grouped. For "-1234567.8" the sign is 1
    // character and digits is 7, so commas go in before i = 1 and i = 4, where 6 and 3 digits
    // remain, giving "-1,234,567.8".
    const std::size_t sign = s[0] == '-' ? 1 : 0;
    const auto dot = s.find('.');
    const std::size_t digits = (dot == std::string::npos ? s.size() : dot) - sign;
    std::string out = s.substr(0, sign);
    for (std::size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0) out.push_back(',');
        out.push_back(s[sign + i]);
    }
    out.append(s, sign + digits, std::string::npos);
    return out;
}

std::string ratio(const std::optional<double>& a, const std::optional<double>& b) {
    // A missing figure or a zero divisor gives a dash instead of a ratio.
    if (!a || !b || *b == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", *a / *b);
    return text;
}

// Blank without a target, and n/a when there is a target but passed is unset.
std::string verdict(const Row& row) {
    if (row.target.empty()) return "";
    if (!row.passed) return "n/a";
    return *row.passed ? "PASS" : "FAIL";
}

std::vector<std::array<std::string, 8>> cells(const Report& r) {
    std::vector<std::array<std::string, 8>> out;
    out.push_back({"scenario", "direct", "nginx", "velderhop", "vh/nginx", "vh/direct", "target", "result"});
    for (const auto& row : r.rows) {
        out.push_back({row.scenario, number(row.values[Direct], row.decimals), number(row.values[Nginx], row.decimals),
                       number(row.values[Velderhop], row.decimals), ratio(row.values[Velderhop], row.values[Nginx]),
                       ratio(row.values[Velderhop], row.values[Direct]), row.target, verdict(row)});
    }
    return out;
}

}  // namespace

bool Report::allPassed() const {
    // Rows without a target never fail the run, while a target that could not be checked does. A
    // report with no rows passes.
    return std::all_of(rows.begin(), rows.end(),
                       [](const Row& row) { return row.target.empty() || (row.passed && *row.passed); });
}

std::string Report::text() const {
    const auto table = cells(*this);
    // Each column is as wide as its longest cell, header included, counted in bytes.
    std::array<std::size_t, 8> width{};
    for (const auto& line : table)
        for (std::size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
    std::string out;
    for (std::size_t l = 0; l < table.size(); ++l) {
        for (std::size_t c = 0; c < table[l].size(); ++c) {
            const auto& cell = table[l][c];
            const std::string pad(width[c] - cell.size(), ' ');
            // Text left, numbers right.
            out += (c == 0 || c >= 6) ? cell + pad : pad + cell;
            out += c + 1 < table[l].size() ? "  " : "";
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += "\n";
        if (l == 0) {
            // Every column adds its width and a two-space gap; the last has no gap after it, hence
            // the 2 taken off for the rule.
            std::size_t total = 0;
            for (auto w : width) total += w + 2;
            out += std::string(total - 2, '-') + "\n";
        }
    }
    for (const auto& note : notes) out += note + "\n";
    return out;
}

std::string Report::markdown() const {
    const auto table = cells(*this);
    std::string out;
    for (std::size_t l = 0; l < table.size(); ++l) {
        out += "|";
        for (const auto& cell : table[l]) out += " " + (cell.empty() ? std::string() : cell) + " |";
        out += "\n";
        // The alignment row must match the eight columns of cells(): text on the left, the five
        // numeric columns on the right, as in text().
        if (l == 0) out += "|---|--:|--:|--:|--:|--:|---|---|\n";
    }
    if (!notes.empty()) {
        // The blank line ends the table; without it the notes would be read as more table rows.
        out += "\n";
        for (const auto& note : notes) out += "- " + note + "\n";
    }
    return out;
}

}  // namespace velderhop::bench
