#include "config/mqtt_files.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_env.h"

namespace kelvara {
namespace {

const char* const CERTIFICATE = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
const char* const KEY = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";

std::string file_of(const std::string& name, const std::string& text, mode_t mode)
{
    const std::string path = test::temp_dir() + "/" + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

StationConfig with_files(const std::string& password, const std::string& ca = "", const std::string& cert = "",
                         const std::string& key = "")
{
    StationConfig config;
    config.file = "k.toml";
    config.mqtt.present = true;
    config.mqtt.username = "u";
    config.mqtt.password_file = ConfiguredPath{password, 5};
    if (!ca.empty())
        config.mqtt.tls = MqttTls{{ca, 7}, {cert, 8}, {key, 9}};
    return config;
}

struct PasswordCase {
    std::string text;
    mode_t mode;
    std::string password;  // read, when problem is empty
    std::string problem;   // after "k.toml:5: password_file PATH "
};

TEST(MqttFiles, ThePasswordIsTheFirstLineOfAPrivateFile)
{
    const PasswordCase cases[] = {
        {"secret\n", 0600, "secret", ""},
        {"secret\r\nsecond line\n", 0600, "secret", ""},
        {"secret", 0400, "secret", ""},
        // The service's group may read it: root:kelvara 0640.
        {"secret\n", 0640, "secret", ""},
        {"secret\n", 0644, "", "can be read by every user: chmod o-rwx PATH"},
        {"secret\n", 0604, "", "can be read by every user: chmod o-rwx PATH"},
        {"", 0600, "", "is empty: write the password on its first line"},
        {"\nsecret\n", 0600, "", "has an empty first line: write the password on it"},
        {std::string(4097, 'p'), 0600, "", "is longer than one line of 4096 bytes"},
    };
    for (const PasswordCase& c : cases) {
        const std::string path = file_of("password", c.text, c.mode);
        std::string password;
        std::vector<std::string> problems;
        const bool good = read_mqtt_files(with_files(path), password, problems);
        if (c.problem.empty()) {
            EXPECT_TRUE(good) << c.text;
            EXPECT_TRUE(problems.empty()) << problems.front();
            EXPECT_EQ(password, c.password);
            continue;
        }
        std::string expected = "k.toml:5: password_file " + path + " " + c.problem;
        if (const std::size_t at = expected.find("PATH"); at != std::string::npos)
            expected.replace(at, 4, path);
        EXPECT_FALSE(good) << c.text;
        EXPECT_EQ(problems, std::vector<std::string>{expected}) << c.text;
    }
}

TEST(MqttFiles, TheTlsFilesMustHoldPem)
{
    const std::string password = file_of("pw", "secret\n", 0600);
    const std::string ca = file_of("ca.pem", CERTIFICATE, 0644);
    const std::string cert = file_of("client.pem", CERTIFICATE, 0644);
    const std::string key = file_of("client.key", KEY, 0600);
    const std::string text = file_of("notes.txt", "not a certificate\n", 0644);
    std::string read;
    std::vector<std::string> problems;
    EXPECT_TRUE(read_mqtt_files(with_files(password, ca, cert, key), read, problems)) << problems.front();
    EXPECT_TRUE(read_mqtt_files(with_files(password, ca), read, problems)) << problems.front();

    // Every problem, each with the line that names its file.
    EXPECT_FALSE(read_mqtt_files(with_files(password, text, key, cert), read, problems));
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  "k.toml:7: ca_file " + text + " holds no PEM certificate (-----BEGIN CERTIFICATE-----)",
                  "k.toml:8: cert_file " + key + " holds no PEM certificate (-----BEGIN CERTIFICATE-----)",
                  "k.toml:9: key_file " + cert + " holds no PEM private key (-----BEGIN ... PRIVATE KEY-----)"}));

    problems.clear();
    const std::string missing = test::temp_dir() + "/missing.pem";
    EXPECT_FALSE(read_mqtt_files(with_files(password, missing), read, problems));
    EXPECT_EQ(problems,
              std::vector<std::string>{"k.toml:7: cannot read ca_file " + missing + ": No such file or directory"});
    std::string first;
    EXPECT_FALSE(read_mqtt_files(with_files(password, missing), read, first));
    EXPECT_EQ(first, problems.front());
}

}  // namespace
}  // namespace kelvara
