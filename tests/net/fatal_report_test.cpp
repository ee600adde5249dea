// The socket-creation error texts and codes, and the fatal report.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "net/fatal_report.h"

namespace kelvara {
namespace {

// One row of the socket_error_text expectations: a code and the text that code must give, or null
// where the code has no row.
struct TextCase {
    int code;
    const char* text;  // null: not in the table
};

// Found by argument-dependent lookup, this overload lets gtest name a failing parameter by its
// code alone instead of dumping the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << "code " << c.code;
}

// Parameterised over TextCase, so each Values entry below runs GivesTheRowTextOrNull once as its
// own test.
class ErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorText, GivesTheRowTextOrNull)
{
    const TextCase& c = GetParam();
    // Null compares equal only to null here.
    EXPECT_STREQ(socket_error_text(c.code), c.text);
}

// Nine codes with rows, then codes that must find none: 0, -1, two codes outside the rows, and
// EMFILE, a raw errno that must not be mistaken for a table code.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorText,
    ::testing::Values(
        TextCase{10093, "A successful WSAStartup must occur before using this function."},
        TextCase{10050, "The Windows Sockets implementation has detected that the network subsystem has failed."},
        TextCase{10047, "The specified address family is not supported."},
        TextCase{10036, "A blocking Windows Sockets operation is in progress."},
        TextCase{10024, "No more file descriptors are available."},
        TextCase{10055, "No buffer space is available. The socket cannot be created."},
        TextCase{10043, "The specified protocol is not supported."},
        TextCase{10041, "The specified protocol is the wrong type for this socket."},
        TextCase{10044, "The specified socket type is not supported in this address family."},
        // The closing row has code 0 but must never match.
        TextCase{0, nullptr}, TextCase{-1, nullptr}, TextCase{10048, nullptr}, TextCase{10035, nullptr},
        TextCase{EMFILE, nullptr}));

// An errno and the code socket_error_code must turn it into; an errno with no table entry expects
// its own number back.
struct CodeCase {
    int errno_value;
    int code;
};

// Prints a failing case as its errno.
void PrintTo(const CodeCase& c, std::ostream* os)
{
    *os << "errno " << c.errno_value;
}

class SocketErrorCode : public ::testing::TestWithParam<CodeCase> {};

// The cases show errnos folding together: EMFILE and ENFILE both give 10024, ENOBUFS and ENOMEM
// both give 10055, while EACCES, EINVAL and 0 come back unchanged.
TEST_P(SocketErrorCode, MapsSocketFailuresToTableCodes)
{
    EXPECT_EQ(socket_error_code(GetParam().errno_value), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketErrorCode,
                         ::testing::Values(CodeCase{EAFNOSUPPORT, 10047}, CodeCase{EMFILE, 10024},
                                           CodeCase{ENFILE, 10024}, CodeCase{ENOBUFS, 10055}, CodeCase{ENOMEM, 10055},
                                           CodeCase{EPROTONOSUPPORT, 10043}, CodeCase{EPROTOTYPE, 10041},
                                           CodeCase{ESOCKTNOSUPPORT, 10044}, CodeCase{EACCES, EACCES},
                                           CodeCase{EINVAL, EINVAL}, CodeCase{0, 0}));

// Every mapped code has a text; an unmapped errno has none, so it prints "(null)".
TEST(SocketErrorCode, MappedCodesAllHaveTexts)
{
    // Each errno that maps to a table code, checked one by one against the text lookup.
    for (int e : {EAFNOSUPPORT, EMFILE, ENFILE, ENOBUFS, ENOMEM, EPROTONOSUPPORT, EPROTOTYPE, ESOCKTNOSUPPORT})
        EXPECT_NE(socket_error_text(socket_error_code(e)), nullptr) << e;
    // EACCES passes through as its own number, which has no row, so the text is null; the report
    // prints this as "(null)".
    EXPECT_EQ(socket_error_text(socket_error_code(EACCES)), nullptr);
}

// The report as the program's standard error receives it.
std::string report_text(const FatalFailure& fatal, int& status)
{
    // open_memstream gives a FILE that writes into a heap buffer it grows itself; text and size
    // are valid only after the stream is flushed or closed.
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* err = ::open_memstream(&text, &size);
    status = report_fatal(err, fatal);
    // Closing before reading text is what fills in the final buffer and size; reading first could
    // miss what report_fatal wrote.
    std::fclose(err);
    std::string result(text, size);
    // The buffer belongs to the caller once the stream is closed, so it is freed here after being
    // copied.
    std::free(text);
    return result;
}

TEST(ReportFatal, MessageAndNumberAfterTheCodeTextOfASocketCreation)
{
    const struct {
        FatalFailure failure;
        std::string expected;
    } cases[] = {
        {failure("server: sendto error", ENOMEM), "server: sendto error (12)\n"},
        {failure("client: no response from server (timeout)", EINTR),
         "client: no response from server (timeout) (4)\n"},
        {failure("server: port number must be > than 1023", 0), "server: port number must be > than 1023 (0)\n"},
        // A socket creation's errno becomes the table code, whose text comes first.
        {socket_creation_failure("client: can't open datagram socket", EMFILE),
         "No more file descriptors are available.\nclient: can't open datagram socket (10024)\n"},
        {socket_creation_failure("server: can't open datagram socket", ENOBUFS),
         "No buffer space is available. The socket cannot be created.\nserver: can't open datagram socket (10055)\n"},
        // An errno without a code keeps its number and has no text.
        {socket_creation_failure("server: can't open datagram socket", EACCES),
         "(null)\nserver: can't open datagram socket (" + std::to_string(EACCES) + ")\n"},
    };
    // Every case, plain or socket creation, must leave report_fatal returning 1.
    for (const auto& c : cases) {
        int status = 0;
        EXPECT_EQ(report_text(c.failure, status), c.expected);
        EXPECT_EQ(status, 1) << c.expected;
    }
}

TEST(FatalFailure, IsSetOnlyWithAMessage)
{
    // A default FatalFailure has no message and so tests false.
    EXPECT_FALSE(FatalFailure{});
    // An errno of 0 does not matter: the message alone makes it true.
    EXPECT_TRUE(failure("client: host name error", 0));
}

}  // namespace
}  // namespace kelvara
