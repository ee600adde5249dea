// kvserver -check: the settings file read as every program reads it, with
// the files [mqtt] names; "FILE: OK" and 0, or every problem and 1.

#include "config/settings_check.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

std::string file_of(const std::string& name, const std::string& text)
{
    const std::string path = test::temp_dir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

struct Checked {
    int status;
    std::string out;
    std::string err;
};

Checked checked(const ConfigChoice& choice)
{
    std::ostringstream out;
    std::ostringstream err;
    const int status = check_settings(choice, out, err);
    return {status, out.str(), err.str()};
}

TEST(SettingsCheck, AGoodFileIsOk)
{
    const std::string path = file_of("good.toml", "[station]\nname = \"Lab\"\n[[sensor]]\nnumber = 1\noffset = 20\n");
    const Checked result = checked({path, true});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, path + ": OK\n");
    EXPECT_EQ(result.err, "");
}

TEST(SettingsCheck, EveryProblemIsSaidWithItsLine)
{
    const std::string password = file_of("password", "secret\n");
    ::chmod(password.c_str(), 0644);
    const std::string ca = file_of("ca.pem", "no certificate here\n");
    const std::string path = file_of("bad.toml", "[bus]\ncom = 5\n[[sensor]]\nnumber = 1\noffset = -21\n"
                                                 "[mqtt]\nusername = \"u\"\npassword_file = \"" +
                                                     password + "\"\n[mqtt.tls]\nca_file = \"" + ca + "\"\n");
    const Checked result = checked({path, true});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, path + ":2: COM port must be 1 to 4, not 5\n" + path +
                              ":5: offset must be -20 to 20 degrees Celsius\n" + path + ":8: password_file " +
                              password + " can be read by every user: chmod o-rwx " + password + "\n" + path +
                              ":10: ca_file " + ca + " holds no PEM certificate (-----BEGIN CERTIFICATE-----)\n");
}

TEST(SettingsCheck, NoFileIsSaidAsSuch)
{
    const std::string missing = test::temp_dir() + "/absent.toml";
    Checked result = checked({missing, false});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, missing + ": OK (no such file: every setting has its default)\n");
    result = checked({"", false});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "none: OK (no file is read: every setting has its default)\n");
    result = checked({missing, true});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, missing + ": cannot be read: No such file or directory\n");
    result = checked({test::temp_dir(), true});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, test::temp_dir() + ": is a directory\n");
}

// The option of kvserver: what the file and the environment name, nothing
// else printed, and kvserver's usage text unchanged by it.
TEST(SettingsCheck, KvserverChecksAndEnds)
{
    const std::string good = file_of("check-good.toml", "[server]\nport = 7400\n");
    const std::string bad = file_of("check-bad.toml", "[station]\nname = Lab\n");
    test::ChildCommand command;
    command.argv = {test::program("kvserver"), "-check", "-config", good};
    test::ChildResult result = test::run_child(command, 15s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, good + ": OK\n");
    EXPECT_EQ(result.err, "");

    command.argv = {test::program("kvserver"), "-check"};
    command.env = {"KELVARA_CONFIG=" + bad};
    result = test::run_child(command, 15s);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              bad + ":2: text without quotes (column 8): put the name in double quotes, as name = \"Lab\"\n");

    command.argv = {test::program("kvserver"), "-help"};
    command.env = {};
    result = test::run_child(command, 15s);
    EXPECT_NE(result.out.find("\n       -check check the settings file"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace kelvara
