#pragma once
// The form parameters of one CGI request: taken from QUERY_STRING, or from the
// body on standard input for a POST, split at "&" and "=" and URL-decoded.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

// Request texts (a POST body or a query string) longer than this are cut: a
// request must not make kvpage reserve gigabytes, nor a parameter list that
// grows with it.
inline constexpr int MAX_CGI_BODY = 64 * 1024;

// One form parameter, decoded. A parameter written without a value ("x" or
// "x=") has none; a decoded NUL ends its text, as it would a C string.
struct CgiParameter {
    std::string name;
    std::optional<std::string> value;

    bool operator==(const CgiParameter&) const = default;
};

using CgiParameters = std::vector<CgiParameter>;

// What the web server says of the request, as kvpage read it from its
// environment: each null when not set.
struct CgiRequest {
    const char* method = nullptr;          // REQUEST_METHOD
    const char* query = nullptr;           // QUERY_STRING
    const char* content_length = nullptr;  // CONTENT_LENGTH
};

// The parameters of request, in request order. A POST body is read from
// input, up to CONTENT_LENGTH bytes and no further than its first line feed.
CgiParameters read_cgi_parameters(const CgiRequest& request, std::istream& input);

// Undoes URL encoding in place: "+" becomes a space, "%" and the two bytes
// after it become the byte they spell in hexadecimal (the low eight bits of
// what reads as a number, 0 when nothing does). A "%" without two bytes after
// it is copied unchanged.
void url_decode(char* text);

}  // namespace kelvara
