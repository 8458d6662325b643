/*
 * Checks the page that document() returns, as text and without a browser. One test rebuilds the
 * page from its source files and compares every byte; the others search the finished text for what
 * must or must not be there. The small helpers above and between the tests do this by plain string
 * search, not by parsing HTML, so they depend on how the page is written: double quotes around
 * attributes, lower-case names and exact spacing.
 */
#include "control/page/page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using velderhop::control::page::document;

// Binary mode keeps line ends and picture bytes as they are on every platform. A file that cannot
// be opened is reported and read as empty; EXPECT is used since ASSERT returns without a value and
// so cannot stand in a function that returns a string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string pageSource(const char* name) { return readFile(std::string(VELDERHOP_PAGE_DIR) + "/" + name); }

// Standard base64 with padding, written here so that the expected page does not rest on the code
// under test. Three bytes become four characters; a rest of one or two bytes is filled up with =,
// so "Man" gives TWFu, "Ma" gives TWE= and "M" gives TQ==.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed: a byte such as 0x89 would
        // otherwise widen to a negative number and set all the higher bits.
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                                std::uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Decodes until the first character outside the alphabet, so a caller can pass the whole rest of
// the document and get just the picture that begins there.
std::string unbase64(std::string_view text) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else break;  // padding or the end of the address
        // Old bits run out at the top of acc without harm, as it is unsigned and at most the low
        // 12 bits are still needed. For TWE= the three characters give 18 bits: two bytes go out
        // and the last two bits are dropped.
        acc = acc << 6 | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xff);
        }
    }
    return out;
}

// Counts matches that do not overlap. The needle must not be empty, since the search moves on by
// its size and would stay in place.
std::size_t countOf(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size())) ++n;
    return n;
}

// Needs four bytes from at onwards; the index is not checked here, so callers test the size first.
std::uint32_t bigEndian32(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}

TEST(PageDocument, IsTheSourcePageWithBothPicturesInlined) {
    std::string expected = pageSource("index.html");
    // The order of the pairs does not matter, but each placeholder is replaced only once, where it
    // first occurs. The first pair is spelled out to give the type for the second pair of braces.
    for (auto [placeholder, picture] : {std::pair{"@QR_YOUTUBE@", "qr-youtube.png"}, {"@QR_PAYPAL@", "qr-paypal.png"}}) {
        const auto at = expected.find(placeholder);
        ASSERT_NE(at, std::string::npos) << placeholder;
        expected.replace(at, std::string_view(placeholder).size(), base64(pageSource(picture)));
    }
    // Compared whole: a byte lost or changed anywhere in the embedding shows here.
    EXPECT_EQ(document().size(), expected.size());
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both pages with their pictures on a
    // mismatch. The size check before it still gives a hint of what differs.
    EXPECT_TRUE(document() == expected);
    EXPECT_EQ(document().find("@QR_"), std::string_view::npos);
}

TEST(PageDocument, StartsWithTheDoctypeAndDeclaresItsBasics) {
    const std::string_view doc = document();
    // Exactly the 14 characters of the expected text, taken from the very start, so even a blank
    // line or a byte order mark before the doctype fails. Only this part is compared without
    // regard to case.
    std::string head(doc.substr(0, 14));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    EXPECT_EQ(head, "<!doctype html");
    for (std::string_view part : {
             R"(<html lang="en">)",
             R"(<meta charset="utf-8">)",
             R"(<meta name="viewport" content="width=device-width, initial-scale=1">)",
             "<title>Velderhop</title>",
         }) {
        EXPECT_NE(doc.find(part), std::string_view::npos) << part;
    }
}

TEST(PageDocument, HoldsEveryElementTheScriptUsesOnce) {
    for (std::string_view id : {"host", "port", "motd", "sub", "featuredHero", "featuredFallback", "featuredDot",
                                "featuredStatus", "runDot", "runTitle", "stopBtn", "statusMsg", "busyBar",
                                "localSessions", "remotePlayers", "supportBox", "supportToggle", "supportPanel",
                                "featuredPort", "probeHelp", "lanPanel", "lanAddresses", "lanConsoles", "lanHint",
                                "runTransport"}) {
        // Both quotes are part of the needle, so "port" is not found in "featuredPort". A second
        // element with the same id fails as well as a missing one, because a lookup by id would
        // reach just one of them.
        EXPECT_EQ(countOf(document(), "id=\"" + std::string(id) + "\""), 1u) << id;
    }
}

TEST(PageDocument, HoldsTheExactTexts) {
    // Each entry must occur at least once, byte for byte. Where > and < enclose a text, it has to
    // fill its place between two tags; where single quotes enclose it, it is a string literal of
    // the script, quotes included. Rewording the page or changing the script's quoting means
    // changing this list.
    const std::string_view texts[] = {
        // Brand.
        "LOCAL BEDROCK SERVER LINK", "Velder<span>hop</span>",
        "Connect compatible Bedrock console clients to the server you choose.", "<li>FREE</li>", "<li>NO ADS</li>",
        "<li>NO ACCOUNT</li>", "<li>NO TELEMETRY</li>", "<li>OPEN SOURCE</li>",
        // Custom server card.
        "CUSTOM SERVER", "Create a LAN link", ">BEDROCK<", "Server address / IP", "UDP port", "LAN display name",
        "LAN subtitle", R"(value="19132")", R"(placeholder="My SMP")", R"(placeholder="Survival with friends")",
        R"(inputmode="numeric")", R"(autocomplete="off")", ">START LAN LINK<", ">CHECK SERVER<", ">CLEAR<",
        // Featured server card.
        "★ FEATURED SERVER", ">COMMUNITY<", "Server IP", "Bedrock port", R"(<code id="featuredPort">19132</code>)", ">COPY IP<",
        ">COPY PORT<", R"(class="featuredname")", R"(class="featuredsub")",
        // Status bar.
        ">STOP CONNECTION<", "Active local sessions", "Remote players",
        // Steps, notes, support, legal, footer.
        "1 // Enter server", "2 // Name it", "3 // Start link", "4 // Join", "LAN port note:", "UDP 7551", "♡",
        "Support the developer", ">OPTIONAL<", "⌄", R"(class="dev-badge")", ">YouTube<", "OPEN YOUTUBE ↗",
        ">Support Velderhop<", "Optional donation through PayPal", "DONATE WITH PAYPAL ↗", "Completely optional.",
        "Independent community utility.",
        "Unofficial and not affiliated with Mojang Studios or Microsoft.",
        // Texts the script writes.
        "LAN link running", "Checking remote server and starting LAN link…", "'Running: '", "' • LAN name: '",
        "'Could not start: '", "'Checking server…'", "'Server online: '", "'Check failed: '", "'Stopping connection…'",
        "'Connection stopped. You can start another server.'", "'Stop failed: '", "'Offline / unreachable'",
        "'COPIED'", "'COPY FAILED'", "' active local session(s) • LAN UDP '", "'Bedrock server'",
        "'version unknown'", "' players • '", "'HTTP '", "'application/json'", "'/api/status'", "'/api/probe'",
        "'/api/start'", "'/api/stop'", "'RakNet'", "'NetherNet'", "'RakNet + NetherNet'",
        // The help line after a failed check names both transports.
        "the server must accept classic RakNet or NetherNet connections",
    };
    for (std::string_view text : texts) EXPECT_NE(document().find(text), std::string_view::npos) << text;
}

// The document's text as a reader sees it: markup removed, white space kept.
std::string withoutTags(std::string_view doc) {
    std::string out;
    // Text inside the style sheet and the script is not markup to this loop and stays in the
    // result, so the result is good for searching, not for comparing whole.
    bool inTag = false;
    for (char c : doc) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) out += c;
    }
    return out;
}

TEST(PageDocument, FooterReadsAsOneLineOfText) {
    // Its parts are wrapped only to keep each bullet with its words.
    EXPECT_NE(withoutTags(document()).find(
                  "Velderhop v1.1 • Bedrock relay only • No ads • No account • No telemetry • Open source"),
              std::string::npos);
}

TEST(PageDocument, DefinesTheColourVariables) {
    // The closing semicolon belongs to each entry: without it, a longer value that starts with the
    // same digits would also match.
    for (std::string_view decl : {"--bg: #08050d;", "--panel: #120a1b;", "--line: #3b2554;", "--blue: #38c9ff;",
                                  "--purple: #8a46ff;", "--red: #ff4867;", "--txt: #f8f4ff;", "--muted: #aa9cb8;",
                                  "--good: #62e89b;", "--warn: #ffcc66;"}) {
        EXPECT_NE(document().find(decl), std::string_view::npos) << decl;
    }
}

TEST(PageDocument, LoadsNothingFromOutsideButThePictureAndTheTwoLinks) {
    const std::string doc(document());
    EXPECT_EQ(doc.find("<script src"), std::string::npos);
    EXPECT_EQ(doc.find("<link rel=\"stylesheet\""), std::string::npos);
    EXPECT_EQ(doc.find("@import"), std::string::npos);
    EXPECT_EQ(doc.find("//fonts."), std::string::npos);
    // Every outside address, by the attribute that holds it.
    std::vector<std::string> found;
    // Looks at each equals sign followed by a double quote, which covers the attributes as this
    // page writes them. Going on from at + 2 also handles an empty value, whose closing quote
    // comes at once.
    for (auto at = doc.find("=\""); at != std::string::npos; at = doc.find("=\"", at + 2)) {
        const auto start = at + 2;
        const std::string value = doc.substr(start, doc.find('"', start) - start);
        // rfind with position 0 can match only at the start, so this asks whether the value begins
        // with a scheme or with two slashes, which take the page's own scheme. An inline SVG with
        // its usual namespace attribute would be collected here too.
        if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0 && value.rfind("//", 0) != 0) continue;
        // Walks back over letters to the start of the attribute's name. It stops at a hyphen, so
        // data-src would be listed as src.
        auto name_start = at;
        while (name_start > 0 && std::isalpha(static_cast<unsigned char>(doc[name_start - 1]))) --name_start;
        found.push_back(doc.substr(name_start, at - name_start) + " " + value);
    }
    // The list is in document order, so moving one of these elements past another fails as well.
    EXPECT_EQ(found, (std::vector<std::string>{
                         "src https://cdn.nethergames.org/img/logo/double-line-light.png",
                         "href https://www.youtube.com/@velderhop",
                         "href https://www.paypal.com/donate/?hosted_button_id=VLDRHP7Q2K4MS",
                     }));
    // Nor anywhere else: the style sheet and the script name no address.
    EXPECT_EQ(countOf(doc, "http://"), 0u);
    // Equals the number of attributes found above; an address in the style sheet, the script or
    // the visible text would raise it.
    EXPECT_EQ(countOf(doc, "https://"), 3u);
}

// The start tag of the element with this id, and the text right after it.
std::pair<std::string_view, std::string_view> element(std::string_view doc, std::string_view id) {
    // For an element written as <b id="port">19132</b> the result is the tag <b id="port"> and the
    // text 19132. An unknown id gives two empty views. Both results point into doc and must not
    // outlive it.
    const auto at = doc.find("id=\"" + std::string(id) + "\"");
    if (at == std::string_view::npos) return {};
    // The nearest angle brackets around the id are taken as the ends of the tag, so no attribute
    // of such an element may contain one.
    const auto open = doc.rfind('<', at);
    const auto close = doc.find('>', at);
    const auto end = doc.find('<', close);
    return {doc.substr(open, close + 1 - open), doc.substr(close + 1, end - close - 1)};
}

TEST(PageDocument, ShowsTheStateAtLoad) {
    struct Case {
        std::string_view id;
        std::optional<std::string_view> text;  // none: the element holds markup, not text
        // An empty inTag is found in any tag and so checks nothing, whereas an empty text demands
        // that the next tag follows at once, without even white space. The space before hidden
        // keeps aria-hidden from matching.
        std::string_view inTag;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"runTitle", "Ready", ""},
             {"statusMsg", "Enter a compatible Bedrock/Geyser server above to create a temporary LAN entry.", ""},
             {"localSessions", "0", ""},
             {"remotePlayers", "—", ""},
             {"featuredStatus", "Checking server…", ""},
             {"busyBar", "", ""},
             {"runDot", "", R"(class="statusdot")"},
             {"runTransport", "", " hidden"},
             {"featuredDot", "", R"(class="statusdot")"},
             {"stopBtn", "STOP CONNECTION", " disabled"},
             {"featuredFallback", std::nullopt, " hidden"},
             {"supportToggle", std::nullopt, R"(aria-expanded="false")"},
             {"port", "", R"(value="19132")"},
         }) {
        const auto [tag, text] = element(document(), c.id);
        // Must come before the text check: a missing element yields an empty text, which would
        // pass for rows that expect one, such as busyBar.
        ASSERT_FALSE(tag.empty()) << c.id;
        if (c.text) {
            EXPECT_EQ(text, *c.text) << c.id;
        }
        EXPECT_NE(tag.find(c.inTag), std::string_view::npos) << c.id << ": " << tag;
    }
    // Without a leading space this also rejects aria-hidden, unlike the rows above. The next line
    // keeps the space and so refuses open both as an attribute and as a further class name.
    EXPECT_EQ(element(document(), "featuredHero").first.find("hidden"), std::string_view::npos);
    EXPECT_EQ(element(document(), "supportPanel").first.find(" open"), std::string_view::npos);
}

TEST(PageDocument, AttachesNoInlineEventHandlers) {
    std::string_view doc = document();
    // Only the markup: the style sheet and the script may say anything.
    for (auto at = doc.find('<'); at != std::string_view::npos; at = doc.find('<', at + 1)) {
        const auto end = doc.find('>', at);
        ASSERT_NE(end, std::string_view::npos);
        // Ends before the closing bracket, which is why it is added again below when the tag is
        // compared with <style> and <script>.
        std::string tag(doc.substr(at, end - at));
        std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        for (auto on = tag.find(" on"); on != std::string::npos; on = tag.find(" on", on + 1)) {
            auto name_end = on + 3;
            while (name_end < tag.size() && std::isalpha(static_cast<unsigned char>(tag[name_end]))) ++name_end;
            // A handler is a space, "on", at least one more letter and then an equals sign, as in
            // onclick=. A word like "on" or "only" inside an attribute's text lacks the equals
            // sign and passes.
            EXPECT_FALSE(name_end > on + 3 && name_end < tag.size() && tag[name_end] == '=') << tag;
        }
        for (std::string_view raw : {"<style>", "<script>"}) {
            // Only start tags without attributes are recognised; the content of a script tag that
            // has some would be scanned as markup.
            if (tag + ">" == raw) {
                const std::string closing = "</" + std::string(raw.substr(1));
                // Moving at to the closing tag skips the content, and the loop then goes on behind
                // that bracket. The search runs on the page as written, so the closing tag must be
                // in lower case.
                at = doc.find(closing, end);
                ASSERT_NE(at, std::string_view::npos) << closing;
            }
        }
    }
}

TEST(PageDocument, InlinesTwoSquareQrPicturesOf1200Pixels) {
    const std::string_view doc = document();
    constexpr std::string_view prefix = "data:image/png;base64,";
    EXPECT_EQ(countOf(doc, prefix), 2u);
    for (auto at = doc.find(prefix); at != std::string_view::npos; at = doc.find(prefix, at + 1)) {
        const std::string png = unbase64(doc.substr(at + prefix.size()));
        // The signature takes 8 bytes, then come the first chunk's length and its name IHDR at 12,
        // the width at 16 and the height at 20, so 24 bytes are enough for all reads below.
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        // 1200 is stored as 00 00 04 b0, that is 4 * 256 + 176.
        EXPECT_EQ(bigEndian32(png, 16), 1200u) << "width";
        EXPECT_EQ(bigEndian32(png, 20), 1200u) << "height";
    }
}

TEST(PageDocument, SupportLinksOpenWithoutOpenerOrReferrer) {
    const std::string doc(document());
    int links = 0;
    for (auto at = doc.find("<a "); at != std::string::npos; at = doc.find("<a ", at + 1)) {
        const std::string tag = doc.substr(at, doc.find('>', at) + 1 - at);
        // Links that stay within the page need neither attribute and are not counted.
        if (tag.find("href=\"https://") == std::string::npos) continue;
        ++links;
        EXPECT_NE(tag.find(R"(target="_blank")"), std::string::npos) << tag;
        // noopener keeps the opened page from reaching this one through window.opener, and
        // noreferrer withholds the address it was opened from. The two words must stand in this
        // order.
        EXPECT_NE(tag.find(R"(rel="noopener noreferrer")"), std::string::npos) << tag;
    }
    // Guards the loop itself: if the links were written so that the search missed them, for
    // instance with a line break after <a, no check above would run and the test would pass
    // without this.
    EXPECT_EQ(links, 2);
}

}  // namespace
