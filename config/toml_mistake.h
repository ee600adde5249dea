#pragma once
// A TOML mistake in words a newcomer understands, with where it is and how to
// put it right, instead of the parser's own wording: an unterminated string,
// a text without quotes, a table or key given twice, a value of the wrong type.

#include <string>
#include <string_view>

namespace kelvara {

// The kinds of value a key of kelvara.toml takes, for the hints.
enum class ValueKind { text, whole_number, number, boolean, table };

// The words for a syntax error the parser reported at line:column (1-based)
// of text, given its description: "what is wrong (column C): how to put it
// right", without the file and line.
std::string toml_syntax_words(std::string_view text, int line, int column, std::string_view description);

// A value of the parser's type found_type ("string", "integer", ...) in words:
// "a quoted text", "a whole number", ...
std::string value_kind_words(std::string_view found_type);

// How to write key's value as wanted, given the string's content when the
// value found is a quoted text (else empty) and the value as written.
std::string wrong_type_hint(std::string_view key, ValueKind wanted, std::string_view content, std::string_view written);

// The line (1-based) of text, without its line end; empty past the end.
std::string_view line_of_text(std::string_view text, int line);

}  // namespace kelvara
