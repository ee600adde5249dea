/*
 * Turns a TOML parser's error (its description, line and column) and wrongly typed values into
 * plain-language messages that say what is wrong and how to write it instead. toml_syntax_words
 * tests the parser's description for known phrases in a fixed order, and the first match picks the
 * message. The unnamed helpers fill that message from the file's own text: the key of the row, a
 * name quoted in the description, or an earlier line holding the same table or key. line_of_text
 * is the shared way to reach one line. Every message puts " (column N)" right after its first
 * phrase.
 */
#include "config/toml_mistake.h"

#include <algorithm>
#include <cstdlib>

namespace kelvara {

namespace {

bool has(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Strips spaces and tabs from both ends, and a '\r' only from the end; "  port = 1\r" becomes
// "port = 1".
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string at_column(int column)
{
    return " (column " + std::to_string(column) + ")";
}

// The key of a "key = value" line, or empty.
std::string_view key_of(std::string_view row)
{
    // The first '=' splits the row, so name = "a=b" still gives the key name. A table header or a
    // row with no '=' gives empty, which callers read as "no key".
    const std::size_t equals = row.find('=');
    return equals == std::string_view::npos ? std::string_view() : trimmed(row.substr(0, equals));
}

// The name in 'name' at the end of a parser description.
std::string_view quoted_name(std::string_view description)
{
    // For the description cannot redefine existing table 'mqtt' this gives mqtt. With no quote, or
    // only one, it gives empty.
    const std::size_t open = description.find('\'');
    const std::size_t close = open == std::string_view::npos ? open : description.find('\'', open + 1);
    if (close == std::string_view::npos)
        return {};
    return description.substr(open + 1, close - open - 1);
}

// The first line before `before` whose trimmed text is exactly wanted; 0 when none.
int earlier_line(std::string_view text, int before, std::string_view wanted)
{
    for (int line = 1; line < before; ++line) {
        if (trimmed(line_of_text(text, line)) == wanted)
            return line;
    }
    return 0;
}

// The line of key's first setting above `before`, within the table that
// holds line `before`; 0 when none is found.
int earlier_key_line(std::string_view text, int before, std::string_view key)
{
    // Walks upward and returns the nearest earlier setting of the key. Any row starting with '['
    // ends the search, so a key of the same name in an earlier table is never reported.
    for (int line = before - 1; line >= 1; --line) {
        const std::string_view row = trimmed(line_of_text(text, line));
        if (!row.empty() && row.front() == '[')
            return 0;
        if (key_of(row) == key)
            return line;
    }
    return 0;
}

std::string unterminated(std::string_view row, int column)
{
    // The opening quote is the first one after the '=' (or on the line).
    const std::size_t equals = row.find('=');
    // Looks for the opening quote from the '=' onward, so a quote inside the key is skipped. With
    // no quote at all it falls back to the parser's 1-based column, clamped to the row's length.
    std::size_t open = row.find_first_of("\"'", equals == std::string_view::npos ? 0 : equals);
    if (open == std::string_view::npos)
        open = std::min(static_cast<std::size_t>(column > 0 ? column - 1 : 0), row.size());
    // When no quote character is at that position, a double quote is assumed.
    const char quote = open < row.size() ? row[open] : '"';
    // A run of three quote characters marks a multi-line text. The hint for one of those drops the
    // "same line" example.
    const std::string mark(row.substr(open).starts_with(std::string(3, quote)) ? 3 : 1, quote);
    const std::string_view key = key_of(row);
    std::string words = "text not closed: the text that begins with " + mark + at_column(static_cast<int>(open) + 1) +
                        " has no closing " + mark + " on its line";
    if (mark.size() == 3)
        return words + ": end it with " + mark;
    // For name = "Kitchen the quote is at index 7, which gives: text not closed: the text that
    // begins with " (column 8) has no closing " on its line: end it with " on the same line, as
    // name = "...".
    return words + ": end it with " + mark + " on the same line" +
           (key.empty() ? std::string() : ", as " + std::string(key) + " = " + mark + "..." + mark);
}

std::string without_quotes(std::string_view row, int column)
{
    // The value starts at the parser's column. Only " #" counts as a comment, so a '#' with no
    // space before it stays in the value.
    std::string_view value = row.substr(std::min(static_cast<std::size_t>(column > 0 ? column - 1 : 0), row.size()));
    // A comment after the value is not part of it.
    const std::size_t comment = value.find(" #");
    value = trimmed(value.substr(0, comment));
    const std::string_view key = key_of(row);
    // An empty value becomes ' ', so it takes the text branch, not the number branch.
    const char first = value.empty() ? ' ' : value.front();
    // A value starting with a digit, sign or point is taken as a broken number, as with 1,5.
    // Anything else gets a quoting hint that echoes it, e.g. name = "Kitchen".
    if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.')
        return "not a number" + at_column(column) +
               ": write a number such as 1.5 (a point, not a comma), or a text in double quotes";
    return "text without quotes" + at_column(column) + ": put the " + (key.empty() ? "text" : std::string(key)) +
           " in double quotes" +
           (key.empty() ? std::string() : ", as " + std::string(key) + " = \"" + std::string(value) + "\"");
}

// A table, an array of tables or a key given again.
std::string redefinition_words(std::string_view text, std::string_view row, int line, int column,
                               std::string_view description)
{
    const std::string name(quoted_name(description));
    // This test comes before the plain "cannot redefine existing table" test, so a [name] after
    // [[name]] gets its own message.
    if (has(description, "cannot redefine existing array") && has(description, "as table"))
        return "[" + name + "] after [[" + name + "]]" + at_column(column) + ": each " + name +
               " is a table of its own, with two brackets: [[" + name + "]]";
    if (has(description, "cannot redefine existing table")) {
        const int first = earlier_line(text, line, "[" + name + "]");
        return "table [" + name + "] given twice" + (first > 0 ? ", first at line " + std::to_string(first) : "") +
               at_column(column) + ": put all its settings under one [" + name + "]";
    }
    // When the description quotes no name, the key is taken from the row itself.
    const std::string key = name.empty() ? std::string(key_of(row)) : name;
    const int first = earlier_key_line(text, line, key);
    if (has(description, "as table") || has(description, "dotted"))
        return key + " is both a setting and a table" + at_column(column) + ": give them different names";
    return key + " given twice" + (first > 0 ? ", first at line " + std::to_string(first) : "") + at_column(column) +
           ": keep one " + key + " = ... line";
}

}  // namespace

std::string_view line_of_text(std::string_view text, int line)
{
    std::size_t start = 0;
    for (int n = 1; n < line; ++n) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            return {};
        start = end + 1;
    }
    const std::size_t end = text.find('\n', start);
    std::string_view row = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!row.empty() && row.back() == '\r')
        row.remove_suffix(1);
    return row;
}

std::string toml_syntax_words(std::string_view text, int line, int column, std::string_view description)
{
    const std::string_view row = line_of_text(text, line);
    // Parser columns are 1-based, and 0 or less is read as the first character. A column past the
    // row's end means the text ran off its line.
    const auto column_index = static_cast<std::size_t>(column > 0 ? column - 1 : 0);
    const bool at_line_end = column_index >= row.size();
    if (has(description, "utf-8"))
        return "not UTF-8 text" + at_column(column) + ": save the file as UTF-8";
    if (has(description, "parsing string") || has(description, "literal string")) {
        if (has(description, "escape sequence")) {
            // The parser points past the backslash; the cause is the backslash.
            const int backslash =
                column > 1 && column_index - 1 < row.size() && row[column_index - 1] == '\\' ? column - 1 : column;
            return "unknown escape after a backslash" + at_column(backslash) +
                   ": write a backslash as \\\\, or put the text in single quotes";
        }
        // A string error at the end of the line or of the file means the closing quote is missing.
        // Anywhere else in the text, it is read as a control character.
        if (at_line_end || has(description, "end-of-file"))
            return unterminated(row, column);
        return "a control character in a text" + at_column(column) + ": remove it, or write it as \\t or \\u0001";
    }
    if (has(description, "after '\\r'"))
        return "a carriage return without its line end" + at_column(column) +
               ": save the file with Unix (LF) or Windows (CRLF) line ends";
    if (has(description, "parsing comment"))
        return "a control character in a comment" + at_column(column) + ": remove it";
    if (has(description, "could not determine value type"))
        return without_quotes(row, column);
    if (has(description, "cannot redefine existing"))
        return redefinition_words(text, row, line, column, description);
    if (has(description, "table header") && has(description, "expected ']'"))
        return "table name not closed" + at_column(column) + ": end it with ], as [station]";
    if (has(description, "expected value"))
        return std::string(key_of(row).empty() ? "a setting" : key_of(row)) + " has no value" + at_column(column) +
               ": write its value after the =";
    if (has(description, "expected '='"))
        return "no = after the key" + at_column(column) +
               ": a key is one word (letters, digits, - and _), then =, then the value";
    if (has(description, "expected a comment or whitespace"))
        return "more after the value" + at_column(column) +
               ": one key = value per line; a text with spaces goes in double quotes, a decimal has a point, "
               "not a comma";
    if (has(description, "expected keys, tables"))
        return "not a setting" + at_column(column) + ": a line holds key = value, a [table] or a # comment";
    // Rarer mistakes: the parser's detail, without its own framing.
    std::string_view detail = description;
    // Drops the 20-character prefix "Error while parsing ", so the rest follows "not valid TOML
    // (column N): " directly.
    if (detail.starts_with("Error while parsing "))
        detail.remove_prefix(20);
    return "not valid TOML" + at_column(column) + ": " + std::string(detail);
}

std::string value_kind_words(std::string_view found_type)
{
    if (found_type == "string")
        return "a quoted text";
    if (found_type == "integer")
        return "a whole number";
    if (found_type == "floating-point")
        return "a decimal number";
    if (found_type == "boolean")
        return "true or false";
    if (found_type == "table")
        return "a table";
    if (found_type == "array")
        return "a list";
    // Any type name outside the six above is reported as a date or time.
    return "a date or time";
}

std::string wrong_type_hint(std::string_view key, ValueKind wanted, std::string_view content, std::string_view written)
{
    const std::string name(key);
    const std::string inner(content);
    switch (wanted) {
    case ValueKind::text:
        // A text hint quotes the value as written, e.g. name = "Kitchen".
        return "put the " + name + " in double quotes, as " + name + " = \"" + std::string(written) + "\"";
    case ValueKind::whole_number:
    case ValueKind::number: {
        char* end = nullptr;
        if (!inner.empty()) {
            const double value = std::strtod(inner.c_str(), &end);
            // For a whole number, content with '.', 'e' or 'E' gets only the generic hint. So
            // "1.5" given for a whole number is not offered as = 1.5, while "1.5" given for a
            // number gives "write it without quotes, as offset = 1.5".
            const bool whole = wanted == ValueKind::number || inner.find_first_of(".eE") == std::string::npos;
            // *end == '\0' requires strtod to consume the whole content, so "12 C" gets the
            // generic hint. value == value leaves out NaN, which strtod gives for "nan".
            if (end != nullptr && *end == '\0' && whole && value == value)
                return "write it without quotes, as " + name + " = " + inner;
        }
        return wanted == ValueKind::number ? "write a number without quotes, such as " + name + " = 1.5"
                                           : "write a whole number without quotes, such as " + name + " = 3";
    }
    case ValueKind::boolean:
        // Only the exact words true and false are echoed back; "yes" gets the generic true/false
        // hint.
        if (inner == "true" || inner == "false")
            return "write it without quotes, as " + name + " = " + inner;
        return "write " + name + " = true or " + name + " = false, without quotes";
    case ValueKind::table:
        return "write [" + name + "] on a line of its own, with its settings on the lines under it";
    }
    return {};
}

}  // namespace kelvara
