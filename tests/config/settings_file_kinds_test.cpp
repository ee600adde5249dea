// Files that are not files: a directory, a FIFO, /dev/zero, a file over the
// size bound, and a symbolic link to each, as the settings file of every
// program that reads it, and as the files [mqtt] names. Each is refused at
// once with its path; a hang fails the test by its timeout.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// Far above a refusal's few milliseconds, far below a hang.
constexpr std::chrono::milliseconds LIMIT = 15s;

struct Kind {
    std::string path;
    std::string words;  // what follows "PATH: "
};

// The kinds, made once in the test's folder; each also through a link.
std::vector<Kind> file_kinds()
{
    const std::string folder = test::temp_dir() + "/kinds";
    ::mkdir(folder.c_str(), 0700);
    const std::string directory = folder + "/a-directory";
    ::mkdir(directory.c_str(), 0700);
    const std::string fifo = folder + "/a-fifo";
    ::mkfifo(fifo.c_str(), 0600);
    const std::string large = folder + "/large.toml";
    {
        // Valid TOML all through (comments), one byte over the bound.
        std::ofstream out(large);
        const std::string line(63, '#');
        for (int i = 0; i < 16384; ++i)
            out << line << '\n';
        out << '#';
    }
    std::vector<Kind> kinds = {{directory, "is a directory"},
                               {fifo, "is not a regular file"},
                               {"/dev/zero", "is not a regular file"},
                               {large, "is larger than 1 MiB"}};
    const std::size_t targets = kinds.size();
    for (std::size_t i = 0; i < targets; ++i) {
        const std::string link = folder + "/link-" + std::to_string(i);
        ::unlink(link.c_str());
        EXPECT_EQ(::symlink(kinds[i].path.c_str(), link.c_str()), 0) << link;
        kinds.push_back({link, kinds[i].words});
    }
    return kinds;
}

test::ChildResult run(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env)
{
    test::ChildCommand command;
    command.argv = {test::program(program)};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = {"TMPDIR=" + test::temp_dir(), "KELVARA_COM3=sim:21.5"};
    command.env.insert(command.env.end(), env.begin(), env.end());
    return test::run_child(command, LIMIT);
}

TEST(SettingsFileKinds, EveryProgramRefusesWhatIsNotARegularFileOfBoundedSize)
{
    for (const Kind& kind : file_kinds()) {
        const std::string line = kind.path + ": " + kind.words + "\n";
        for (const char* program : {"kvserver", "kvprobe", "kvmqtt"}) {
            for (const bool from_environment : {false, true}) {
                const test::ChildResult result = from_environment
                                                     ? run(program, {}, {"KELVARA_CONFIG=" + kind.path})
                                                     : run(program, {"-config", kind.path}, {"KELVARA_CONFIG=none"});
                EXPECT_FALSE(result.timed_out) << program << ' ' << kind.path;
                EXPECT_EQ(result.exit_status, 1) << program << ' ' << kind.path;
                EXPECT_EQ(result.err, line) << program << ' ' << kind.path;
                EXPECT_EQ(result.out, "") << program << ' ' << kind.path;
            }
        }
        const test::ChildResult page =
            run("kvpage", {}, {"KELVARA_CONFIG=" + kind.path, "REQUEST_METHOD=GET", "QUERY_STRING=what=1-1"});
        EXPECT_FALSE(page.timed_out) << kind.path;
        EXPECT_EQ(page.exit_status, 0) << kind.path;
        EXPECT_EQ(page.out, "Status: 500 Internal Server Error\nContent-type: text/plain\n\n" + line) << kind.path;
        EXPECT_EQ(page.err, "kvpage: " + line) << kind.path;
    }
}

TEST(SettingsFileKinds, AnEmptyConfigNameIsRefusedNotReadAsNone)
{
    const std::string line =
        std::string(R"(-config "": the settings file's name is empty: name a file, or none )") + "to read no file\n";
    for (const char* program : {"kvserver", "kvprobe", "kvmqtt"}) {
        const test::ChildResult result = run(program, {"-config", ""}, {});
        EXPECT_FALSE(result.timed_out) << program;
        EXPECT_EQ(result.exit_status, 1) << program;
        EXPECT_EQ(result.err, line) << program;
    }
}

// A settings file for kvmqtt naming path as key of [mqtt] (or [mqtt.tls]).
std::string mqtt_config(const std::string& name, const std::string& key, const std::string& path)
{
    const std::string config = test::temp_dir() + "/" + name + ".toml";
    std::ofstream out(config);
    out << "[mqtt]\nhost = \"127.0.0.1\"\nport = 1\nusername = \"u\"\n";
    if (key == "password_file")
        out << "password_file = \"" << path << "\"\n";
    else
        out << "[mqtt.tls]\n" << key << " = \"" << path << "\"\n";
    return config;
}

// The password file and the TLS files: the same kinds refused at start, with
// the line that names them, never a wait on a FIFO.
TEST(SettingsFileKinds, KvmqttRefusesItsFilesOfTheWrongKindAtStart)
{
    for (const Kind& kind : file_kinds()) {
        for (const char* key : {"password_file", "ca_file"}) {
            const std::string config = mqtt_config("mqtt-kind", key, kind.path);
            const int line = std::string(key) == "password_file" ? 5 : 6;
            std::string words = kind.words;
            if (std::string(key) == "password_file" && words.starts_with("is larger"))
                words = "is longer than one line of 4096 bytes";
            const test::ChildResult result = run("kvmqtt", {"-config", config}, {});
            EXPECT_FALSE(result.timed_out) << key << ' ' << kind.path;
            EXPECT_EQ(result.exit_status, 1) << key << ' ' << kind.path;
            EXPECT_EQ(result.err,
                      config + ":" + std::to_string(line) + ": " + key + " " + kind.path + " " + words + "\n")
                << key << ' ' << kind.path;
        }
    }
}

// The password file's content and rights, and the TLS files' content, are
// checked by kvmqtt itself at start: it stops with the line, never connects.
TEST(SettingsFileKinds, KvmqttRefusesAPasswordOrPemItCannotUseAtStart)
{
    const std::string open_password = test::temp_dir() + "/open-password";
    std::ofstream(open_password) << "secret\n";
    ASSERT_EQ(::chmod(open_password.c_str(), 0644), 0);
    const std::string blank_password = test::temp_dir() + "/blank-password";
    std::ofstream(blank_password) << "\nsecret\n";
    ASSERT_EQ(::chmod(blank_password.c_str(), 0600), 0);
    const std::string not_pem = test::temp_dir() + "/not-a-ca.pem";
    std::ofstream(not_pem) << "hello\n";

    struct Case {
        std::string key;
        std::string path;
        std::string words;
    };
    const Case cases[] = {
        {"password_file", open_password, "can be read by every user: chmod o-rwx " + open_password},
        {"password_file", blank_password, "has an empty first line: write the password on it"},
        {"ca_file", not_pem, "holds no PEM certificate (-----BEGIN CERTIFICATE-----)"},
    };
    for (const Case& c : cases) {
        const std::string config = mqtt_config("mqtt-content", c.key, c.path);
        const test::ChildResult result = run("kvmqtt", {"-config", config}, {});
        EXPECT_FALSE(result.timed_out) << c.path;
        EXPECT_EQ(result.exit_status, 1) << c.path;
        EXPECT_EQ(result.err, config + ":" + (c.key == "password_file" ? "5" : "6") + ": " + c.key + " " + c.path +
                                  " " + c.words + "\n");
    }
}

}  // namespace
}  // namespace kelvara
