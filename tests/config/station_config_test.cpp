#include "config/station_config.h"

#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace kelvara {
namespace {

StationConfig parsed(const std::string& text)
{
    StationConfig config;
    std::string error;
    EXPECT_TRUE(parse_station_config(text, "k.toml", "myhost", config, error)) << error;
    return config;
}

TEST(StationConfig, AnEmptyFileSetsNothingButTheDefaults)
{
    const StationConfig config = parsed("");
    EXPECT_EQ(config.file, "k.toml");
    EXPECT_EQ(config.station.name, "");
    EXPECT_EQ(config.station.id, "myhost");
    EXPECT_FALSE(config.bus.com_port);
    EXPECT_FALSE(config.bus.device);
    EXPECT_FALSE(config.bus.await_conversion);
    EXPECT_TRUE(config.sensors.empty());
    EXPECT_FALSE(config.server.port);
    EXPECT_FALSE(config.server.bind_address);
    EXPECT_FALSE(config.server.client_wait_ms);
    EXPECT_FALSE(config.mqtt.present);
    EXPECT_EQ(config.mqtt.client_id, "kelvara-myhost");
    EXPECT_EQ(config.first_fitted(), 1);
    EXPECT_EQ(config.last_fitted(), 8);
}

TEST(StationConfig, EverySectionGivesItsSettings)
{
    const StationConfig config = parsed(R"(
[station]
name = "Server room"
id = "rack-7_b"

[bus]
com = 2
device = "/dev/ttyUSB0"
await_conversion = true
kind = "i2c"

[[sensor]]
number = 5
name = "Rack outlet"
offset = -1.5
chip = "ds1631"
resolution = 11

[[sensor]]
number = 2
name = "Rack inlet"
offset = 1
low = 18
high = 27
thermostat = true
polarity = "low"

[[sensor]]
number = 7

[server]
port = 9000
bind = "127.0.0.1"
client_wait = 12.5
)");
    EXPECT_EQ(config.station.name, "Server room");
    EXPECT_EQ(config.station.id, "rack-7_b");
    EXPECT_EQ(config.bus.com_port, 2);
    EXPECT_EQ(config.bus.device, "/dev/ttyUSB0");
    EXPECT_EQ(config.bus.await_conversion, true);
    EXPECT_EQ(config.bus.kind, "i2c");
    EXPECT_EQ(config.bus.adapter, std::nullopt);
    ASSERT_EQ(config.sensors.size(), 3u);
    EXPECT_EQ(config.chips[1].chip, std::nullopt);
    EXPECT_EQ(config.chips[4].chip, "ds1631");
    EXPECT_EQ(config.chips[4].resolution, 11);
    EXPECT_FALSE(config.chips[4].thermostat);
    EXPECT_TRUE(config.chips[4].tout_active_high);
    EXPECT_TRUE(config.chips[1].thermostat);
    EXPECT_FALSE(config.chips[1].tout_active_high);
    EXPECT_EQ(config.sensors[0].number, 2);
    EXPECT_EQ(config.sensors[0].name, "Rack inlet");
    EXPECT_EQ(config.sensors[0].offset_word, 256);
    EXPECT_EQ(config.sensors[1].number, 5);
    EXPECT_DOUBLE_EQ(config.sensors[1].offset_celsius, -1.5);
    EXPECT_EQ(config.sensors[1].offset_word, -384);
    EXPECT_EQ(config.sensors[2].number, 7);
    EXPECT_EQ(config.sensors[2].offset_word, 0);
    EXPECT_EQ(config.display_name(2), "Rack inlet");
    EXPECT_EQ(config.display_name(7), "Sensor 7");
    EXPECT_EQ(config.display_name(1), "Sensor 1");
    EXPECT_EQ(config.first_fitted(), 2);
    EXPECT_EQ(config.last_fitted(), 7);
    EXPECT_EQ(config.server.port, 9000);
    EXPECT_EQ(config.server.bind_address, htonl(0x7F000001));
    EXPECT_EQ(config.server.client_wait_ms, 12500);
    // The publisher's client id follows the station id.
    EXPECT_EQ(config.mqtt.client_id, "kelvara-rack-7_b");
}

TEST(StationConfig, TheMqttSectionHasItsDefaultsAndSettings)
{
    StationConfig config = parsed("[station]\nid = \"s1\"\n[mqtt]\n");
    EXPECT_TRUE(config.mqtt.present);
    EXPECT_EQ(config.mqtt.host, "localhost");
    EXPECT_EQ(config.mqtt.port, 1883);
    EXPECT_EQ(config.mqtt.client_id, "kelvara-s1");
    EXPECT_EQ(config.mqtt.topic_prefix, "kelvara");
    EXPECT_EQ(config.mqtt.discovery_prefix, "homeassistant");
    EXPECT_TRUE(config.mqtt.discovery);
    EXPECT_EQ(config.mqtt.interval_s, 60);
    EXPECT_FALSE(config.mqtt.tls);

    config = parsed(R"([mqtt]
host = "broker.lan"
client_id = "greenhouse"
username = "kv"
password_file = "/etc/kelvara/mqtt.pw"
topic_prefix = "site/north"
discovery_prefix = "ha"
discovery = false
interval = 15
kvserver = "10.0.0.2:9000"
[mqtt.tls]
ca_file = "/etc/ssl/ca.pem"
cert_file = "/etc/kelvara/c.pem"
key_file = "/etc/kelvara/k.pem"
)");
    EXPECT_EQ(config.mqtt.host, "broker.lan");
    EXPECT_EQ(config.mqtt.port, 8883);  // TLS without a port
    EXPECT_EQ(config.mqtt.client_id, "greenhouse");
    EXPECT_EQ(config.mqtt.username, "kv");
    EXPECT_EQ(config.mqtt.password_file.path, "/etc/kelvara/mqtt.pw");
    EXPECT_EQ(config.mqtt.password_file.line, 5);
    EXPECT_EQ(config.mqtt.topic_prefix, "site/north");
    EXPECT_EQ(config.mqtt.discovery_prefix, "ha");
    EXPECT_FALSE(config.mqtt.discovery);
    EXPECT_EQ(config.mqtt.interval_s, 15);
    EXPECT_EQ(config.mqtt.kvserver, "10.0.0.2:9000");
    ASSERT_TRUE(config.mqtt.tls);
    EXPECT_EQ(config.mqtt.tls->ca_file.path, "/etc/ssl/ca.pem");
    EXPECT_EQ(config.mqtt.tls->ca_file.line, 12);
    EXPECT_EQ(config.mqtt.tls->key_file.path, "/etc/kelvara/k.pem");
}

TEST(StationConfig, ASensorsBandIsEachBoundItGives)
{
    const StationConfig config = parsed("[[sensor]]\nnumber = 1\nlow = 5\nhigh = 30.5\n"
                                        "[[sensor]]\nnumber = 2\nhigh = -3\n[[sensor]]\nnumber = 3\n");
    ASSERT_EQ(config.sensors.size(), 3u);
    EXPECT_EQ(config.sensors[0].low, 5.0);
    EXPECT_EQ(config.sensors[0].high, 30.5);
    EXPECT_FALSE(config.sensors[1].low);
    EXPECT_EQ(config.sensors[1].high, -3.0);
    EXPECT_FALSE(config.sensors[2].low || config.sensors[2].high);
}

TEST(StationConfig, NamesKeepWhatTheUserWrote)
{
    const StationConfig config = parsed("[[sensor]]\nnumber = 1\nname = \"Caf\\u00e9 \\\"<&>\\\" \\\\ a\\nb\"\n");
    ASSERT_EQ(config.sensors.size(), 1u);
    EXPECT_EQ(config.sensors[0].name, "Caf\xc3\xa9 \"<&>\" \\ a\nb");
}

// A file and what the loader says of it: the beginning of its one problem,
// or nullptr for a file it accepts.
struct BadFile {
    const char* text;
    const char* message;
};

const BadFile bad_files[] = {
    {"[station\nname = 1\n", "k.toml:1: table name not closed (column 9): end it with ], as [station]"},
    {"colour = \"red\"\n", "k.toml:1: unknown key \"colour\""},
    {"\n[bus]\ncom = 2\nspeed = 9600\n", "k.toml:4: unknown key \"speed\" in [bus]"},
    {"[bus]\ncom = 5\n", "k.toml:2: COM port must be 1 to 4, not 5"},
    {"[bus]\ncom = \"3\"\n",
     "k.toml:2: COM port must be a whole number, not a quoted text (column 7): write it without quotes, as com = 3"},
    {"[bus]\ncom = 2.5\n", "k.toml:2: COM port must be a whole number, not a decimal number (column 7): write a whole "
                           "number without quotes, such as com = 3"},
    {"[bus]\ndevice = \"\"\n", "k.toml:2: device must not be empty"},
    {"[bus]\nkind = \"usb\"\n", "k.toml:2: kind must be \"serial\", \"i2c\" or \"hwmon\", not \"usb\""},
    {"[bus]\nkind = \"hwmon\"\n", "k.toml:2: kind = \"hwmon\" needs adapter = N, the I2C adapter number (0 to 1023)"},
    {"[bus]\nkind = \"hwmon\"\nadapter = 1024\n", "k.toml:3: adapter must be 0 to 1023, not 1024"},
    {"[bus]\nkind = \"i2c\"\nadapter = 1\n", "k.toml:3: adapter is read only with kind = \"hwmon\""},
    {"[bus]\nadapter = 1\n", "k.toml:2: adapter is read only with kind = \"hwmon\""},
    {"[[sensor]]\nnumber = 1\nchip = \"ds1620\"\n",
     "k.toml:3: chip must be \"ds1621\", \"ds1631\" or \"ds1721\", not \"ds1620\""},
    {"[[sensor]]\nnumber = 1\nresolution = 12\n",
     "k.toml:3: a ds1621 has 9 bits of resolution only; 10 to 12 need chip = \"ds1631\" or \"ds1721\""},
    {"[[sensor]]\nnumber = 1\nchip = \"ds1621\"\nresolution = 10\n",
     "k.toml:4: a ds1621 has 9 bits of resolution only; 10 to 12 need chip = \"ds1631\" or \"ds1721\""},
    {"[[sensor]]\nnumber = 1\nchip = \"ds1631\"\nresolution = 13\n", "k.toml:4: resolution must be 9 to 12, not 13"},
    {"[bus]\nkind = \"hwmon\"\nadapter = 1\n[[sensor]]\nnumber = 1\nchip = \"ds1721\"\nresolution = 10\n", nullptr},
    {"[bus]\nawait_conversion = 1\n", "k.toml:2: await_conversion must be true or false, not a whole number (column "
                                      "20): write await_conversion = true or await_conversion = false, without quotes"},
    {"[bus]\nawait_conversion = \"true\"\n", "k.toml:2: await_conversion must be true or false, not a quoted text "
                                             "(column 20): write it without quotes, as await_conversion = true"},
    {"bus = 3\n", "k.toml:1: [bus] must be a table, not a whole number (column 7): write [bus] on a line of its own, "
                  "with its settings on the lines under it"},
    {"[station]\nname = 12\n",
     "k.toml:2: station name must be a string, not a whole number (column 8): put the name in "
     "double quotes, as name = \"12\""},
    {"[station]\nid = \"my station\"\n", "k.toml:2: station id may hold only letters, digits, '-' and '_'"},
    {"[station]\nid = \"caf\u00e9\"\n", "k.toml:2: station id may hold only letters, digits, '-' and '_'"},
    // The id is a topic level: no broker topic ($SYS), wildcard or level.
    {"[station]\nid = \"$SYS\"\n", "k.toml:2: station id may hold only letters, digits, '-' and '_'"},
    {"[station]\nid = \"a+b\"\n", "k.toml:2: station id may hold only letters, digits, '-' and '_'"},
    {"[station]\nid = \"a#\"\n", "k.toml:2: station id may hold only letters, digits, '-' and '_'"},
    {"[station]\nid = \"site/a\"\n", "k.toml:2: station id may hold only letters, digits, '-' and '_'"},
    {"[station]\nid = \"rack-7_B\"\n", nullptr},
    {"[[sensor]]\nnumber = 0\n", "k.toml:2: sensor number must be 1 to 8, not 0"},
    {"[[sensor]]\nnumber = 9\n", "k.toml:2: sensor number must be 1 to 8, not 9"},
    {"[[sensor]]\nname = \"x\"\n", "k.toml:1: [[sensor]] needs a number, 1 to 8"},
    {"[[sensor]]\nnumber = 1\n[[sensor]]\nnumber = 1\n", "k.toml:4: sensor 1 is listed twice"},
    {"[[sensor]]\nnumber = 1\nname = \"A\"\n[[sensor]]\nnumber = 2\nname = \"A\"\n",
     "k.toml:6: sensor name \"A\" is given twice"},
    {"[[sensor]]\nnumber = 1\noffset = \"1.5\"\n",
     "k.toml:3: offset must be a number, not a quoted text (column 10): write it without quotes, as offset = 1.5"},
    // The range is -20 to 20 inclusive.
    // A band: each bound within the chips' range, low below high.
    {"[[sensor]]\nnumber = 1\nlow = -56\n", "k.toml:3: low must be -55 to 125 degrees Celsius, not -56"},
    {"[[sensor]]\nnumber = 1\nhigh = 125.5\n", "k.toml:3: high must be -55 to 125 degrees Celsius, not 125.5"},
    {"[[sensor]]\nnumber = 1\nlow = 30\nhigh = 5\n", "k.toml:4: high must be above low (30), not 5"},
    {"[[sensor]]\nnumber = 1\nhigh = 5\nlow = 5\n", "k.toml:3: high must be above low (5), not 5"},
    {"[[sensor]]\nnumber = 1\nlow = \"5\"\n", "k.toml:3: low must be a number"},
    {"[[sensor]]\nnumber = 1\nlow = -55\nhigh = 125\n", nullptr},
    // The chip's thermostat: high and low are its TH and TL.
    {"[[sensor]]\nnumber = 1\nthermostat = true\nlow = 20\n",
     "k.toml:3: thermostat = true needs high (degrees C), the chip's TH"},
    {"[[sensor]]\nnumber = 1\nhigh = 30\nthermostat = true\n",
     "k.toml:4: thermostat = true needs low (degrees C), the chip's TL"},
    {"[[sensor]]\nnumber = 1\nthermostat = \"yes\"\nlow = 20\nhigh = 30\n",
     "k.toml:3: thermostat must be true or false"},
    {"[[sensor]]\nnumber = 1\nthermostat = true\nlow = 20\nhigh = 30\npolarity = \"up\"\n",
     "k.toml:6: polarity must be \"high\" or \"low\", not \"up\""},
    {"[[sensor]]\nnumber = 1\nlow = 20\nhigh = 30\npolarity = \"low\"\n",
     "k.toml:5: polarity is read only with thermostat = true"},
    {"[[sensor]]\nnumber = 1\noffset = -2\nthermostat = true\nlow = 20\nhigh = 124\n",
     "k.toml:6: high less the offset is what the chip holds and must be -55 to 125 degrees Celsius"},
    {"[[sensor]]\nnumber = 1\nthermostat = true\nlow = 20\nhigh = 30\npolarity = \"low\"\n", nullptr},
    {"[[sensor]]\nnumber = 1\nthermostat = false\npolarity = \"high\"\n", nullptr},
    {"[[sensor]]\nnumber = 1\nhigh = -55\n", nullptr},
    {"[[sensor]]\nnumber = 1\noffset = 20\n", nullptr},
    {"[[sensor]]\nnumber = 1\noffset = -20\n", nullptr},
    {"[[sensor]]\nnumber = 1\noffset = 20.0\n", nullptr},
    {"[[sensor]]\nnumber = 1\noffset = -20.0\n", nullptr},
    {"[[sensor]]\nnumber = 1\noffset = 20.001\n", "k.toml:3: offset must be -20 to 20 degrees Celsius"},
    {"[[sensor]]\nnumber = 1\noffset = 20.5\n", "k.toml:3: offset must be -20 to 20 degrees Celsius"},
    {"[[sensor]]\nnumber = 1\noffset = -21\n", "k.toml:3: offset must be -20 to 20 degrees Celsius"},
    {"[[sensor]]\nnumber = 1\noffset = nan\n", "k.toml:3: offset must be a finite number"},
    {"[[sensor]]\nnumber = 1\ngain = 2\n", "k.toml:3: unknown key \"gain\" in [[sensor]]"},
    {"sensor = 1\n", "k.toml:1: sensors are given as [[sensor]] tables"},
    {"[server]\nport = 80\n", "k.toml:2: server port must be 1024 to 65535, not 80"},
    {"[server]\nbind = \"localhost\"\n", "k.toml:2: bind address must be a dotted IPv4 address or an IPv6 address"},
    {"[server]\nbind = \"[::1]\"\n", "k.toml:2: bind address must be a dotted IPv4 address or an IPv6 address"},
    {"[server]\nclient_wait = 0\n", "k.toml:2: client_wait must be 0.1 to 300 seconds"},
    {"[mqtt]\nport = 0\n", "k.toml:2: broker port must be 1 to 65535, not 0"},
    {"[mqtt]\npassword = \"secret\"\n", "k.toml:2: unknown key \"password\" in [mqtt]"},
    {"[mqtt]\npassword_file = \"/p\"\n", "k.toml:2: password_file needs a username"},
    {"[mqtt]\ntopic_prefix = \"a/#\"\n", "k.toml:2: topic_prefix must not hold '+' or '#'"},
    {"[mqtt]\ntopic_prefix = \"a+b\"\n", "k.toml:2: topic_prefix must not hold '+' or '#'"},
    {"[mqtt]\ntopic_prefix = \"$SYS\"\n", "k.toml:2: topic_prefix must not begin with '$'"},
    {"[mqtt]\ndiscovery_prefix = \"$ha\"\n", "k.toml:2: discovery_prefix must not begin with '$'"},
    // A trailing '/' published states to site//ID/...
    {"[mqtt]\ntopic_prefix = \"site/\"\n",
     "k.toml:2: topic_prefix must not begin or end with '/' nor hold \"//\": write \"site\", not \"site/\""},
    {"[mqtt]\ntopic_prefix = \"/site\"\n", "k.toml:2: topic_prefix must not begin or end with '/'"},
    {"[mqtt]\ntopic_prefix = \"site//a\"\n", "k.toml:2: topic_prefix must not begin or end with '/'"},
    {"[mqtt]\ndiscovery_prefix = \"ha/\"\n", "k.toml:2: discovery_prefix must not begin or end with '/'"},
    {"[mqtt]\ntopic_prefix = \"a b\"\n", "k.toml:2: topic_prefix must not hold spaces or control characters"},
    {"[mqtt]\ntopic_prefix = \"site/north\"\n", nullptr},
    {"[mqtt]\nhost = \"broker.lan:8883\"\n",
     "k.toml:2: broker host must not hold a port: write host = \"broker.lan\" and port = 8883"},
    {"[mqtt]\nhost = \"192.0.2.1:1883\"\n",
     "k.toml:2: broker host must not hold a port: write host = \"192.0.2.1\" and port = 1883"},
    {"[mqtt]\nhost = \"mqtt://broker.lan\"\n",
     "k.toml:2: broker host must be a host name or an address alone, without a scheme or a port"},
    {"[mqtt]\nhost = \"::1\"\n", nullptr},
    {"[mqtt]\nhost = \"fd00::2\"\n", nullptr},
    {"[mqtt]\nhost = \"broker.lan\"\n", nullptr},
    {"[mqtt]\ninterval = 0\n", "k.toml:2: interval must be 1 to 86400, not 0"},
    {"[mqtt]\nkvserver = \"host:70000\"\n", "k.toml:2: kvserver must be HOST or HOST:PORT, the port 1 to 65535"},
    {"[mqtt]\nkvserver = \"host:99999999999\"\n", "k.toml:2: kvserver must be HOST or HOST:PORT, the port 1 to 65535"},
    {"[mqtt]\nkvserver = \"host:0\"\n", "k.toml:2: kvserver must be HOST or HOST:PORT, the port 1 to 65535"},
    {"[mqtt]\nkvserver = \"host:65536\"\n", "k.toml:2: kvserver must be HOST or HOST:PORT, the port 1 to 65535"},
    {"[mqtt]\nkvserver = \"host:+80\"\n", "k.toml:2: kvserver must be HOST or HOST:PORT, the port 1 to 65535"},
    {"[mqtt]\nkvserver = \"host:\"\n", "k.toml:2: kvserver must be HOST or HOST:PORT, the port 1 to 65535"},
    {"[mqtt]\nkvserver = \":7323\"\n", "k.toml:2: kvserver must be HOST or HOST:PORT, the port 1 to 65535"},
    {"[mqtt.tls]\ncert_file = \"c\"\n", "k.toml:1: [mqtt.tls] needs ca_file"},
    {"[mqtt.tls]\nca_file = \"a\"\nkey_file = \"k\"\n", "k.toml:3: cert_file and key_file go together"},
};

TEST(StationConfig, EveryBadSettingIsRefusedWithItsLine)
{
    for (const BadFile& bad : bad_files) {
        StationConfig config;
        std::string error;
        if (bad.message == nullptr) {
            EXPECT_TRUE(parse_station_config(bad.text, "k.toml", "myhost", config, error)) << bad.text << error;
            continue;
        }
        EXPECT_FALSE(parse_station_config(bad.text, "k.toml", "myhost", config, error)) << bad.text;
        EXPECT_EQ(error.rfind(bad.message, 0), 0u) << bad.text << "\n gave: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_FALSE(config.from_file());
    }
}

// TOML mistakes in words, with the line and column of their cause and how to
// put them right; never the parser's own wording.
const BadFile syntax_mistakes[] = {
    {"[station]\nname = \"Greenhouse\n",
     "k.toml:2: text not closed: the text that begins with \" (column 8) has no closing \" on its line: end it with \" "
     "on the same line, as name = \"...\""},
    {"[station]\nname = \"Greenhouse",
     "k.toml:2: text not closed: the text that begins with \" (column 8) has no closing \" on its line: end it with \" "
     "on the same line, as name = \"...\""},
    {"[bus]\ndevice = '/dev/ttyUSB0\n",
     "k.toml:2: text not closed: the text that begins with ' (column 10) has no closing ' on its line: end it with ' "
     "on the same line, as device = '...'"},
    {"[station]\nname = Greenhouse\n",
     "k.toml:2: text without quotes (column 8): put the name in double quotes, as name = \"Greenhouse\""},
    {"[station]\nname = Server room   # ours\n",
     "k.toml:2: text without quotes (column 8): put the name in double quotes, as name = \"Server room\""},
    {"[bus]\ndevice = /dev/ttyUSB0\n",
     "k.toml:2: text without quotes (column 10): put the device in double quotes, as device = \"/dev/ttyUSB0\""},
    {"[[sensor]]\nnumber = 1\noffset = +-1\n", "k.toml:3: not a number (column 10): write a number such as 1.5"},
    {"[station]\nname = \"a\"\n\n[bus]\ncom = 1\n[station]\nid = \"b\"\n",
     "k.toml:6: table [station] given twice, first at line 1 (column 1): put all its settings under one [station]"},
    {"[bus]\ncom = 3\ndevice = \"sim:\"\ncom = 4\n",
     "k.toml:4: com given twice, first at line 2 (column 7): keep one com = ... line"},
    {"[[sensor]]\nnumber = 1\n[sensor]\n", "k.toml:3: [sensor] after [[sensor]] (column 1): each sensor is a table of "
                                           "its own, with two brackets: [[sensor]]"},
    {"[[sensor]]\nnumber = 1\noffset = 1,5\n", "k.toml:3: more after the value (column 11): one key = value per line"},
    {"[bus]\ncom =\n", "k.toml:2: com has no value (column 6): write its value after the ="},
    {"[station]\nstation name = \"x\"\n", "k.toml:2: no = after the key (column 9): a key is one word"},
    {"[bus]\ncom = 3 # three\x01\n", "k.toml:2: a control character in a comment (column 16): remove it"},
    {"[bus]\ncom = 3 # three\r \n", "k.toml:2: a carriage return without its line end (column 17)"},
    {"[station]\nname = \"a\\qb\"\n", "k.toml:2: unknown escape after a backslash (column 10): write a backslash as"},
};

TEST(StationConfig, TomlMistakesAreSaidInWordsWithTheirColumnAndAHint)
{
    for (const BadFile& bad : syntax_mistakes) {
        StationConfig config;
        std::string error;
        EXPECT_FALSE(parse_station_config(bad.text, "k.toml", "myhost", config, error)) << bad.text;
        EXPECT_EQ(error.rfind(bad.message, 0), 0u) << bad.text << "\n gave: " << error;
        EXPECT_EQ(error.find("Error while parsing"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// Every problem the structure lets the loader see, each with its line, in
// the order of the lines; the programs say the first as they stop.
TEST(StationConfig, EveryProblemOfAFileIsFoundNotJustTheFirst)
{
    const std::string text = "[station]\nid = \"a b\"\ncolour = \"red\"\n"
                             "[bus]\ncom = 7\nawait_conversion = \"yes\"\n"
                             "[[sensor]]\nnumber = 9\n[[sensor]]\nnumber = 2\noffset = 30\n"
                             "[server]\nport = 80\n"
                             "[mqtt]\nhost = \"b:1883\"\ntopic_prefix = \"site/\"\n";
    StationConfig config;
    std::vector<std::string> problems;
    EXPECT_FALSE(parse_station_config(text, "k.toml", "myhost", config, problems));
    const std::vector<std::string> expected = {
        "k.toml:2: station id may hold only letters, digits, '-' and '_'",
        "k.toml:3: unknown key \"colour\" in [station]",
        "k.toml:5: COM port must be 1 to 4, not 7",
        "k.toml:6: await_conversion must be true or false, not a quoted text (column 20): write await_conversion = "
        "true or await_conversion = false, without quotes",
        "k.toml:8: sensor number must be 1 to 8, not 9",
        "k.toml:11: offset must be -20 to 20 degrees Celsius",
        "k.toml:13: server port must be 1024 to 65535, not 80",
        "k.toml:15: broker host must not hold a port: write host = \"b\" and port = 1883",
        "k.toml:16: topic_prefix must not begin or end with '/' nor hold \"//\": write \"site\", not \"site/\"",
    };
    EXPECT_EQ(problems, expected);
    EXPECT_FALSE(config.from_file());
    std::string first;
    EXPECT_FALSE(parse_station_config(text, "k.toml", "myhost", config, first));
    EXPECT_EQ(first, expected.front());
}

TEST(StationConfig, ChoosesCommandLineThenEnvironmentThenDefault)
{
    const char* with_variable[] = {"PATH=/bin", "KELVARA_CONFIG=/env.toml", nullptr};
    const char* empty_variable[] = {"KELVARA_CONFIG=", nullptr};
    const char* without[] = {"PATH=/bin", nullptr};

    ConfigChoice choice = choose_config_file("/cli.toml", with_variable, "/default.toml");
    EXPECT_EQ(choice.path, "/cli.toml");
    EXPECT_TRUE(choice.named);
    choice = choose_config_file(nullptr, with_variable, "/default.toml");
    EXPECT_EQ(choice.path, "/env.toml");
    EXPECT_TRUE(choice.named);
    for (const char* const* environment : {empty_variable, without}) {
        choice = choose_config_file(nullptr, environment, "/default.toml");
        EXPECT_EQ(choice.path, "/default.toml");
        EXPECT_FALSE(choice.named);
    }
}

// "none" from the command line or the environment reads no file, not even
// the default; ./none is the file of that name.
TEST(StationConfig, NoneReadsNoFile)
{
    const std::string default_path = test::temp_dir() + "/default.toml";
    std::ofstream(default_path) << "[station]\nname = \"Lab\"\n";
    const char* none_variable[] = {"KELVARA_CONFIG=none", nullptr};
    const char* without[] = {nullptr};
    for (const ConfigChoice& choice : {choose_config_file("none", without, default_path.c_str()),
                                       choose_config_file(nullptr, none_variable, default_path.c_str())}) {
        EXPECT_EQ(choice.path, "");
        StationConfig config;
        config.file = "stale";
        std::string error;
        EXPECT_TRUE(load_station_config(choice, config, error)) << error;
        EXPECT_FALSE(config.from_file());
        EXPECT_TRUE(config.station.name.empty());
    }
    EXPECT_EQ(choose_config_file("./none", none_variable, default_path.c_str()).path, "./none");
    EXPECT_EQ(choose_config_file(nullptr, without, default_path.c_str()).path, default_path);
}

// The shipped example changes nothing as it is; with every setting in it
// uncommented, it is a valid file that lists two sensors.
TEST(StationConfig, TheShippedExampleIsInertAndEveryExampleSettingValid)
{
    const std::string example = test::read_whole_file(test::source_dir() + "/dist/kelvara.toml");
    ASSERT_FALSE(example.empty());
    StationConfig config;
    std::string error;
    ASSERT_TRUE(parse_station_config(example, "kelvara.toml", "host", config, error)) << error;
    EXPECT_TRUE(config.station.name.empty());
    EXPECT_EQ(config.station.id, "host");
    EXPECT_FALSE(config.bus.com_port || config.bus.device || config.bus.await_conversion);
    EXPECT_TRUE(config.sensors.empty());
    EXPECT_FALSE(config.server.port || config.server.bind_address || config.server.client_wait_ms);
    EXPECT_FALSE(config.mqtt.present);

    // A line "#key = value" or "#[table]" is a setting; "# text" explains.
    std::string uncommented;
    std::size_t settings = 0;
    for (std::size_t start = 0; start < example.size();) {
        std::size_t end = example.find('\n', start);
        end = end == std::string::npos ? example.size() : end + 1;
        std::string line = example.substr(start, end - start);
        if (line.size() > 1 && line[0] == '#' && line[1] != ' ' && line[1] != '\n') {
            line.erase(0, 1);
            ++settings;
        }
        uncommented += line;
        start = end;
    }
    ASSERT_TRUE(parse_station_config(uncommented, "kelvara.toml", "host", config, error)) << error << "\n"
                                                                                          << uncommented;
    EXPECT_GT(settings, 20U);
    EXPECT_EQ(config.station.name, "Greenhouse");
    ASSERT_EQ(config.sensors.size(), 2U);
    EXPECT_EQ(config.sensors[0].name, "Rack inlet");
    EXPECT_EQ(config.sensors[0].offset_word, -128);
    EXPECT_EQ(config.sensors[0].low, 5.0);
    EXPECT_EQ(config.sensors[0].high, 30.0);
    EXPECT_TRUE(config.mqtt.present);
    EXPECT_TRUE(config.mqtt.tls.has_value());
}

TEST(StationConfig, TheDefaultPathLiesInTheConfigurationFolder)
{
    EXPECT_TRUE(std::string(DEFAULT_CONFIG_PATH).ends_with("/etc/kelvara/kelvara.toml")) << DEFAULT_CONFIG_PATH;
}

TEST(StationConfig, AMissingDefaultIsNoFileButAMissingNamedFileIsRefused)
{
    const std::string missing = test::temp_dir() + "/none.toml";
    StationConfig config;
    std::string error;
    EXPECT_TRUE(load_station_config(ConfigChoice{missing, false}, config, error));
    EXPECT_FALSE(config.from_file());
    EXPECT_FALSE(load_station_config(ConfigChoice{missing, true}, config, error));
    EXPECT_EQ(error, missing + ": cannot be read: No such file or directory");
}

TEST(StationConfig, LoadsAFileAndNamesIt)
{
    const std::string path = test::temp_dir() + "/k.toml";
    std::ofstream(path) << "[station]\nname = \"Lab\"\n[bus]\ncom = 9\n";
    StationConfig config;
    std::string error;
    EXPECT_FALSE(load_station_config(ConfigChoice{path, true}, config, error));
    EXPECT_EQ(error, path + ":4: COM port must be 1 to 4, not 9");
    std::ofstream(path) << "[station]\nname = \"Lab\"\n";
    ASSERT_TRUE(load_station_config(ConfigChoice{path, false}, config, error)) << error;
    EXPECT_EQ(config.file, path);
    EXPECT_EQ(config.station.name, "Lab");
}

struct Calibration {
    int word;
    int offset;
    int expected;
};

TEST(StationConfig, OffsetsAreClampedToTheWordNeverWrapped)
{
    const Calibration table[] = {
        {0x1900, 256, 0x1A00},     // 25.0 + 1.0 = 26.0
        {0x1980, -384, 0x1800},    // 25.5 - 1.5 = 24.0
        {0x7D00, 5120, 32767},     // 125 + 20 is beyond the word: its highest value
        {-0x7F00, -5120, -32768},  // -127 - 20 likewise at the bottom
        {0, 0, 0},
    };
    for (const Calibration& c : table)
        EXPECT_EQ(calibrated_word(static_cast<std::int16_t>(c.word), c.offset), c.expected) << c.word;
}

TEST(StationConfig, TheDefaultIdIsAValidStationId)
{
    const std::string id = default_station_id();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
              std::string::npos);
}

}  // namespace
}  // namespace kelvara

namespace kelvara {
namespace {

// Where kvpage and kvmqtt ask by the file: an IPv6 bind in brackets, "::"
// asked at ::1 as 0.0.0.0 is at 127.0.0.1.
TEST(ConfiguredKvserver, TheBindAddressAsHostAndPort)
{
    const struct {
        std::optional<std::string> bind;
        std::optional<int> port;
        const char* expected;
    } cases[] = {
        {std::nullopt, std::nullopt, "127.0.0.1:7323"},
        {"0.0.0.0", 9100, "127.0.0.1:9100"},
        {"192.168.1.20", std::nullopt, "192.168.1.20:7323"},
        {"::", std::nullopt, "[::1]:7323"},
        {"::1", 9100, "[::1]:9100"},
        {"fd00::7", std::nullopt, "[fd00::7]:7323"},
    };
    for (const auto& c : cases) {
        ServerSettings server;
        server.bind_text = c.bind;
        server.port = c.port;
        EXPECT_EQ(configured_kvserver(server), c.expected);
    }
}

}  // namespace
}  // namespace kelvara
