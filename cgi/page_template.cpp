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

constexpr char RESULTS_TOKEN[] = "'RESULTS'";
constexpr char RELOAD_TOKEN[] = "'RELOAD_TIME'";

// Reads the next template piece into piece: through a line feed, to the end
// of the input, or PIECE_SIZE - 1 bytes. Returns its length, 0 at the end.
std::size_t read_piece(std::streambuf* in, char (&piece)[PIECE_SIZE])
{
    std::size_t length = 0;
    while (in != nullptr && length < PIECE_SIZE - 1) {
        int c = in->sbumpc();
        if (c == std::char_traits<char>::eof())
            break;
        piece[length++] = static_cast<char>(c);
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

void fill_template(std::istream& page_template, std::ostream& out, const char* readings,
                   int reload)
{
    const std::string reload_text = std::to_string(reload);
    std::streambuf* in = page_template.rdbuf();
    char piece[PIECE_SIZE];
    for (std::size_t length; (length = read_piece(in, piece)) != 0;) {
        const void* found = std::memchr(piece, '\'', length);
        if (found == nullptr) {
            out.write(piece, static_cast<std::streamsize>(length));
            continue;
        }
        const char* apostrophe = static_cast<const char*>(found);
        std::size_t before = static_cast<std::size_t>(apostrophe - piece);
        std::size_t rest = length - before;
        const char* replacement = nullptr;
        std::size_t token_length = 0;
        if (starts_with(apostrophe, rest, RESULTS_TOKEN)) {
            replacement = readings;
            token_length = sizeof RESULTS_TOKEN - 1;
        } else if (starts_with(apostrophe, rest, RELOAD_TOKEN)) {
            replacement = reload_text.c_str();
            token_length = sizeof RELOAD_TOKEN - 1;
        }
        if (replacement == nullptr) {
            out.write(piece, static_cast<std::streamsize>(length));
            continue;
        }
        out.write(piece, static_cast<std::streamsize>(before));
        out << replacement;
        out.write(apostrophe + token_length, static_cast<std::streamsize>(rest - token_length));
    }
}

}  // namespace kelvara
