/*
 * Builds and prints the failure that ends a program. A plain failure keeps its message and number.
 * A socket creation's errno is first mapped to a code in the table, and report_fatal looks up that
 * code's text before printing the message line.
 */
#include "net/fatal_report.h"

#include <cerrno>

namespace kelvara {

namespace {

struct ErrorRow {
    int code;
    const char* text;
};

// The errors that socket creation reports, closed by a row without text.
constexpr ErrorRow socket_error_table[] = {
    {10093, "A successful WSAStartup must occur before using this function."},
    {10050, "The Windows Sockets implementation has detected that the network subsystem has failed."},
    {10047, "The specified address family is not supported."},
    {10036, "A blocking Windows Sockets operation is in progress."},
    {10024, "No more file descriptors are available."},
    {10055, "No buffer space is available. The socket cannot be created."},
    {10043, "The specified protocol is not supported."},
    {10041, "The specified protocol is the wrong type for this socket."},
    {10044, "The specified socket type is not supported in this address family."},
    {0, nullptr},
};

}  // namespace

const char* socket_error_text(int code)
{
    // The text test comes first, so the closing row never matches (code 0 gives null).
    for (const ErrorRow* row = socket_error_table;; ++row) {
        // For example, code 10024 stops at its own row, while an unknown code such as 5 walks on
        // to the closing row and gets null.
        if (row->text == nullptr || row->code == code)
            return row->text;
    }
}

int socket_error_code(int errno_value)
{
    switch (errno_value) {
    case EAFNOSUPPORT:
        return 10047;
    case EMFILE:
    case ENFILE:
        return 10024;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EPROTONOSUPPORT:
        return 10043;
    case EPROTOTYPE:
        return 10041;
    case ESOCKTNOSUPPORT:
        return 10044;
    default:
        // An errno outside these cases, EACCES for instance, comes back unchanged and finds no
        // row, so its report opens with "(null)".
        return errno_value;
    }
}

FatalFailure failure(const char* message, int errno_value)
{
    return {message, errno_value, false};
}

FatalFailure socket_creation_failure(const char* message, int errno_value)
{
    return {message, socket_error_code(errno_value), true};
}

int report_fatal(std::FILE* err, const FatalFailure& fatal)
{
    if (fatal.socket_creation) {
        const char* text = socket_error_text(fatal.number);
        std::fprintf(err, "%s\n", text != nullptr ? text : "(null)");
    }
    // The message line is printed for every failure, whether or not a text line went before it.
    std::fprintf(err, "%s (%d)\n", fatal.message, fatal.number);
    return 1;
}

}  // namespace kelvara
