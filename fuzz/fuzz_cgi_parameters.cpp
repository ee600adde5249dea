// kvpage's parameter decoding with a request the input makes up. Byte 0 picks
// the method (bits 0-2: unset, GET, POST, post, HEAD, empty) and which
// variables are unset (bit 3: QUERY_STRING, bit 4: CONTENT_LENGTH); then come
// QUERY_STRING up to the first 0x00, CONTENT_LENGTH up to the next 0x00, and
// the rest is the POST body, NULs and all. The whole input also goes through
// url_decode on its own.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cgi/cgi_parameters.h"

namespace {

using namespace kelvara;

[[noreturn]] void fail(const char* what, long long a, long long b)
{
    std::fprintf(stderr, "invariant broken: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// CONTENT_LENGTH as the program must read it: decimal, saturating at int.
long long content_length(const std::string& text)
{
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return std::clamp<long long>(value, INT_MIN, INT_MAX);
}

// The request text the environment and body stand for, or false when the
// request carries none; everything from a NUL on is ignored.
bool expected_text(const char* method, bool query_set, const std::string& query, bool length_set,
                   const std::string& length_text, const std::string& body, std::string& text)
{
    if (method == nullptr)
        return false;
    if (std::strcmp(method, "POST") != 0) {
        text = query.substr(0, MAX_CGI_BODY);  // a query is cut like a body
        return query_set;
    }
    if (!length_set)
        return false;
    long long length = content_length(length_text);
    if (length <= 0)
        return false;
    std::size_t take = static_cast<std::size_t>(std::min<long long>(length, MAX_CGI_BODY));
    text = body.substr(0, take);
    std::size_t line_end = text.find('\n');
    if (line_end != std::string::npos)
        text.resize(line_end + 1);
    text.resize(std::strlen(text.c_str()));
    return true;
}

struct RawPiece {
    std::string name;
    bool has_value;
    std::string value;
};

std::vector<RawPiece> split(const std::string& text)
{
    std::vector<RawPiece> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t cut = text.find('&', start);
        if (cut == std::string::npos)
            cut = text.size();
        if (cut > start) {
            std::string piece = text.substr(start, cut - start);
            std::size_t equals = piece.find('=');
            RawPiece raw;
            raw.name = piece.substr(0, equals);
            raw.has_value = equals != std::string::npos && equals + 1 < piece.size();
            raw.value = raw.has_value ? piece.substr(equals + 1) : std::string();
            pieces.push_back(raw);
        }
        start = cut + 1;
    }
    return pieces;
}

void check_parameters(const std::string& text, bool has_text, const CgiParameters& parameters)
{
    std::vector<RawPiece> pieces = has_text ? split(text) : std::vector<RawPiece>();
    if (parameters.size() != pieces.size())
        fail("count is not the number of non-empty pieces", static_cast<long long>(parameters.size()),
             static_cast<long long>(pieces.size()));
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const RawPiece& raw = pieces[i];
        const CgiParameter& parameter = parameters[i];
        const auto index = static_cast<long long>(i);
        // Split first, decode after: an encoded "&" or "=" separates nothing;
        // a decoded NUL ends the text.
        std::string decoded = raw.name;
        url_decode(decoded.data());
        if (parameter.name != decoded.c_str())
            fail("name is not its piece decoded", index, 0);
        if (parameter.value.has_value() != raw.has_value)
            fail("value present where the piece has none, or missing", index, raw.has_value);
        if (parameter.value) {
            decoded = raw.value;
            url_decode(decoded.data());
            if (*parameter.value != decoded.c_str())
                fail("value is not its piece decoded", index, 0);
        }
    }
}

// url_decode on a copy of the input in a block of exactly its size, so a read
// or write past the terminator is an ASan report. Checks what follows from the
// input alone: "+" is a space, other bytes outside escapes stay, an escape of
// two hex digits is their value, and only an escape of value 0 ends the text.
void check_url_decode(const std::uint8_t* data, std::size_t size)
{
    const std::size_t length = static_cast<std::size_t>(std::find(data, data + size, 0) - data);
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), data, length);
    text[length] = '\0';
    url_decode(text.get());
    const std::size_t decoded = std::strlen(text.get());

    std::size_t out = 0;
    for (std::size_t in = 0; in < length; ++out) {
        const unsigned char c = data[in];
        const bool escape = c == '%' && in + 2 < length;
        const bool hex = escape && std::isxdigit(data[in + 1]) && std::isxdigit(data[in + 2]);
        const char digits[3] = {hex ? static_cast<char>(data[in + 1]) : '0',
                                hex ? static_cast<char>(data[in + 2]) : '0', '\0'};
        const unsigned long value = std::strtoul(digits, nullptr, 16);
        if (out == decoded) {
            if (!escape || (hex && value != 0))
                fail("decoded text ends early", static_cast<long long>(in), static_cast<long long>(out));
            return;
        }
        const auto got = static_cast<unsigned char>(text[out]);
        if (c == '+' && got != ' ')
            fail("plus not decoded as a space", static_cast<long long>(in), got);
        if (!escape && c != '+' && got != c)
            fail("plain byte changed", static_cast<long long>(in), got);
        if (hex && got != value)
            fail("escape decoded wrongly", static_cast<long long>(in), got);
        in += escape ? 3 : 1;
    }
    if (decoded != out)
        fail("decoded length", static_cast<long long>(decoded), static_cast<long long>(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_url_decode(data, size);
    if (size == 0)
        return 0;

    static const char* const methods[] = {nullptr, "GET", "POST", "post", "HEAD", ""};
    const std::uint8_t head = data[0];
    const char* method = methods[(head & 7) % 6];
    const bool query_set = (head & 8) == 0;
    const bool length_set = (head & 16) == 0;

    const char* p = reinterpret_cast<const char*>(data + 1);
    const char* end = reinterpret_cast<const char*>(data + size);
    const char* cut = std::find(p, end, '\0');
    const std::string query(p, cut);
    p = cut == end ? end : cut + 1;
    cut = std::find(p, end, '\0');
    const std::string length_text(p, cut);
    p = cut == end ? end : cut + 1;
    const std::string body(p, end);

    CgiRequest request;
    request.method = method;
    request.query = query_set ? query.c_str() : nullptr;
    request.content_length = length_set ? length_text.c_str() : nullptr;

    std::istringstream input(body);
    const CgiParameters parameters = read_cgi_parameters(request, input);

    std::string text;
    bool has_text = expected_text(method, query_set, query, length_set, length_text, body, text);
    check_parameters(text, has_text, parameters);
    return 0;
}
