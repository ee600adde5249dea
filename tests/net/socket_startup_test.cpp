// Socket start-up with its version handshake, the socket-creation error
// texts and codes, and the fatal report.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "net/socket_startup.h"
#include "tests/support/captured_stderr.h"

namespace kelvara {
namespace {

struct TextCase {
    int code;
    const char* text;  // null: not in the table
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << "code " << c.code; }

class ErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorText, GivesTheRowTextOrNull)
{
    // EXPECT_STREQ also checks the text itself, so a row whose text differs by a single character
    // fails just as a wrong null would.
    const TextCase& c = GetParam();
    // Null compares equal only to null here.
    EXPECT_STREQ(winsock_error_text(c.code), c.text);
}

// Nine codes carry texts. The null rows probe codes outside the table: zero, a negative code, two
// codes close to the table's own (10048 and 10035), and the raw errno EMFILE. The EMFILE row shows
// that the lookup wants the mapped socket code, not the errno it came from.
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

// An errno from socket creation, paired with the code socket_error_code must turn it into.
struct CodeCase {
    int errno_value;
    int code;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << "errno " << c.errno_value; }

class SocketErrorCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SocketErrorCode, MapsSocketFailuresToTableCodes)
{
    EXPECT_EQ(socket_error_code(GetParam().errno_value), GetParam().code);
}

// Two pairs of errnos share a code: EMFILE and ENFILE both give 10024, and ENOBUFS and ENOMEM both
// give 10055. An errno outside the mapping, such as EACCES, EINVAL or 0, comes back unchanged as
// its own value.
INSTANTIATE_TEST_SUITE_P(Cases, SocketErrorCode,
                         ::testing::Values(CodeCase{EAFNOSUPPORT, 10047}, CodeCase{EMFILE, 10024},
                                           CodeCase{ENFILE, 10024}, CodeCase{ENOBUFS, 10055},
                                           CodeCase{ENOMEM, 10055}, CodeCase{EPROTONOSUPPORT, 10043},
                                           CodeCase{EPROTOTYPE, 10041}, CodeCase{ESOCKTNOSUPPORT, 10044},
                                           CodeCase{EACCES, EACCES}, CodeCase{EINVAL, EINVAL}, CodeCase{0, 0}));

// Every mapped code has a text; an unmapped errno has none, so it prints "(null)".
TEST(SocketErrorCode, MappedCodesAllHaveTexts)
{
    // The list is every errno the table above maps. Streaming e names the errno that fails.
    for (int e : {EAFNOSUPPORT, EMFILE, ENFILE, ENOBUFS, ENOMEM, EPROTONOSUPPORT, EPROTOTYPE, ESOCKTNOSUPPORT})
        EXPECT_NE(winsock_error_text(socket_error_code(e)), nullptr) << e;
    // EACCES passes through as itself, and its value is not a table code, so the text lookup gives
    // null.
    EXPECT_EQ(winsock_error_text(socket_error_code(EACCES)), nullptr);
}

// The version word the start-up asked for, and the one handed back.
std::uint16_t asked = 0;
// The tests set this word before start-up runs, so the hook hands it back whatever was asked.
std::uint16_t granted = 0;
// Installed through set_version_grant in place of the platform grant. It records the request in
// asked and returns granted unchanged, so a test controls the reply and can also check what was
// requested.
std::uint16_t grant_scripted(std::uint16_t requested)
{
    asked = requested;
    return granted;
}

// Installs the scripted grant for one test and puts the previous one back.
class VersionGrantScope {
public:
    // asked is cleared first so that a value left over from an earlier test cannot pass the check
    // on the request. set_version_grant returns the hook that was in place before, and that is
    // what gets restored.
    explicit VersionGrantScope(std::uint16_t version)
    {
        asked = 0;
        granted = version;
        previous_ = set_version_grant(grant_scripted);
    }
    // Puts back whatever hook was in place before, which may be the platform grant, so a later
    // test does not run against this scripted word.
    ~VersionGrantScope() { set_version_grant(previous_); }
    // A copy would restore previous_ a second time when it is destroyed, which could undo a hook
    // installed in between.
    VersionGrantScope(const VersionGrantScope&) = delete;
    VersionGrantScope& operator=(const VersionGrantScope&) = delete;

private:
    VersionGrant previous_;
};

// No scripted hook is installed here. The platform grant must pass with return value 1 and no
// output, and winsock_cleanup pairs with that successful start-up.
TEST(WinsockStartup, PlatformGrantIsAcceptedSilently)
{
    test::CapturedStderr err;
    EXPECT_EQ(winsock_startup(), 1);
    EXPECT_EQ(err.text(), "");
    winsock_cleanup();
}

struct VersionCase {
    std::uint16_t granted;  // major in the low byte, minor in the high byte
    int result;
    const char* message;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << "granted " << c.granted; }

class WinsockVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(WinsockVersion, OnlyVersionOneZeroIsAccepted)
{
    const VersionCase& c = GetParam();
    // The scope comes before the capture, so the hook is in place before winsock_startup runs and
    // is removed only after the checks are done.
    VersionGrantScope scope(c.granted);
    test::CapturedStderr err;
    EXPECT_EQ(winsock_startup(), c.result);
    EXPECT_EQ(err.text(), c.message);
    // This is checked on every row, including rejected ones, so the request does not depend on
    // what is granted back.
    EXPECT_EQ(asked, 0x0001) << "asks for version 1.0";
}

// Only 0x0001, major 1 and minor 0, is accepted. 0x0100 swaps the bytes and so means minor 1 over
// major 0. Each rejection returns 0 and prints exactly one line.
INSTANTIATE_TEST_SUITE_P(Cases, WinsockVersion,
                         ::testing::Values(VersionCase{0x0001, 1, ""},
                                           VersionCase{0x0101, 0, "No usable WinSock DLL\n"},  // 1.1
                                           VersionCase{0x0202, 0, "No usable WinSock DLL\n"},  // 2.2
                                           VersionCase{0x0002, 0, "No usable WinSock DLL\n"},  // 2.0
                                           VersionCase{0x0100, 0, "No usable WinSock DLL\n"},  // 0.1
                                           VersionCase{0x0000, 0, "No usable WinSock DLL\n"}));

TEST(SetVersionGrant, ReturnsThePreviousHookAndNullRestoresThePlatform)
{
    // original is kept so that the last line can restore it, because no VersionGrantScope guards
    // this test.
    VersionGrant original = set_version_grant(grant_scripted);
    // Passing null returns the hook it replaced, which is the scripted one installed just above.
    EXPECT_EQ(set_version_grant(nullptr), grant_scripted);
    // A word the scripted hook would have rejected. Start-up still returns 1, which shows
    // grant_scripted is no longer consulted after the null.
    granted = 0x0101;
    EXPECT_EQ(winsock_startup(), 1) << "the platform grant is back";
    set_version_grant(original);
}

using FatalErrorDeathTest = ::testing::Test;

// EXPECT_EXIT runs each block in a child process. The pattern demands the message, one space,
// errno in parentheses, a newline and nothing more, together with exit code 1. Here it expects
// ENOMEM printed as 12.
TEST(FatalErrorDeathTest, PrintsMessageAndErrnoThenExitsWithOne)
{
    EXPECT_EXIT(
        {
            errno = ENOMEM;
            fatal_error("server: sendto error");
        },
        ::testing::ExitedWithCode(1), "^server: sendto error \\(12\\)\n$");
    // errno is set to a socket code here, 10024, and it appears as that number, so fatal_error
    // prints errno as it stands without translating it.
    EXPECT_EXIT(
        {
            errno = 10024;
            fatal_error("client: can't open datagram socket");
        },
        ::testing::ExitedWithCode(1), "^client: can't open datagram socket \\(10024\\)\n$");
}

}  // namespace
}  // namespace kelvara
