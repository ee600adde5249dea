#pragma once
// The report of the failure that ends kvserver or kvquery: a line with the
// message and its error number, after a line with the text of the code when
// the failure was a socket's creation. Only a program's run function prints
// it; the library code below it returns the failure.

#include <cstdio>

namespace kelvara {

// The text of one of the nine socket-creation codes; null for any other code.
const char* socket_error_text(int code);

// Maps the errno of a failed socket() to the code that socket_error_text
// knows: EAFNOSUPPORT 10047, EMFILE/ENFILE 10024, ENOBUFS/ENOMEM 10055,
// EPROTONOSUPPORT 10043, EPROTOTYPE 10041, ESOCKTNOSUPPORT 10044; any other
// value comes back unchanged.
int socket_error_code(int errno_value);

struct FatalFailure {
    const char* message = nullptr;  // null: nothing failed
    int number = 0;                 // reported after the message
    bool socket_creation = false;   // the code's text (or "(null)") goes first

    explicit operator bool() const { return message != nullptr; }
};

// A failure reported with errno_value.
FatalFailure failure(const char* message, int errno_value);
// A failed socket(): reported with its errno mapped by socket_error_code.
FatalFailure socket_creation_failure(const char* message, int errno_value);

// Writes the report to err: the code's text line for a socket creation, then
// "%s (%d)\n" with the message and the number. Returns 1, the exit status.
int report_fatal(std::FILE* err, const FatalFailure& fatal);

}  // namespace kelvara
