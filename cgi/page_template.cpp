/*
 * Streams a page template to out with placeholder tokens replaced by their values. fill_template
 * pulls pieces straight from the stream's buffer through read_piece and looks only at each piece's
 * first apostrophe. It writes the text around at most one token's value per piece, and everything
 * else passes through byte for byte.
 */
#include "cgi/page_template.h"

#include <cstddef>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace kelvara {

namespace {

// One piece of the template: up to PIECE_SIZE - 1 bytes and a terminator.
constexpr std::size_t PIECE_SIZE = 1024;

struct Token {
    const char* text;
    const std::string* value;
};

// Reads the next template piece into piece: through a line feed, to the end
// of the input, or PIECE_SIZE - 1 bytes. Returns its length, 0 at the end.
std::size_t read_piece(std::streambuf* in, char (&piece)[PIECE_SIZE])
{
    std::size_t length = 0;
    // A null buffer yields length 0 at once, so fill_template writes nothing.
    while (in != nullptr && length < PIECE_SIZE - 1) {
        int c = in->sbumpc();
        if (c == std::char_traits<char>::eof())
            break;
        piece[length++] = static_cast<char>(c);
        // The line feed stays in the piece and is copied out with it.
        if (c == '\n')
            break;
    }
    piece[length] = '\0';
    return length;
}

bool starts_with(const char* text, std::size_t length, const char* token)
{
    std::size_t token_length = std::strlen(token);
    return length >= token_length && std::memcmp(text, token, token_length) == 0;
}

}  // namespace

void fill_template(std::istream& page_template, std::ostream& out, const TemplateValues& values)
{
    // The reload number becomes decimal text so every token's value can be written the same way.
    const std::string reload_text = std::to_string(values.reload);
    const Token tokens[] = {
        {"'RESULTS'", &values.results},           {"'RELOAD_TIME'", &reload_text},
        {"'STATION_NAME'", &values.station_name}, {"'SENSOR_CARDS'", &values.sensor_cards},
        {"'READ_TIME'", &values.read_time},       {"'READ_NOTE'", &values.read_note},
    };
    std::streambuf* in = page_template.rdbuf();
    char piece[PIECE_SIZE];
    // Length is 0 only at end of input, since any piece read before then holds at least one byte.
    for (std::size_t length; (length = read_piece(in, piece)) != 0;) {
        // Only the first apostrophe counts: a second token on the same line, or one cut by the
        // 1023-byte boundary, is copied unchanged.
        const void* found = std::memchr(piece, '\'', length);
        if (found == nullptr) {
            out.write(piece, static_cast<std::streamsize>(length));
            continue;
        }
        const char* apostrophe = static_cast<const char*>(found);
        std::size_t before = static_cast<std::size_t>(apostrophe - piece);
        std::size_t rest = length - before;
        const Token* token = nullptr;
        // No token is a prefix of another, so at most one candidate matches.
        for (const Token& candidate : tokens) {
            if (starts_with(apostrophe, rest, candidate.text))
                token = &candidate;
        }
        if (token == nullptr) {
            out.write(piece, static_cast<std::streamsize>(length));
            continue;
        }
        const std::size_t token_length = std::strlen(token->text);
        out.write(piece, static_cast<std::streamsize>(before));
        out << *token->value;
        // The text after the token goes out verbatim: "<p>'RELOAD_TIME' ms\n" with reload 5000
        // becomes "<p>5000 ms\n".
        out.write(apostrophe + token_length, static_cast<std::streamsize>(rest - token_length));
    }
}

}  // namespace kelvara
