/*
 * Checks the files named in [mqtt] before they are used: it reads the password file's first line
 * into the caller's string and confirms each TLS file holds the expected PEM marker. Every problem
 * is appended as "FILE:LINE: ...", built from the settings file's name and the line that named the
 * file. read_mqtt_files judges success by the problem count before and after, and its string
 * overload keeps only the first problem.
 */
#include "config/mqtt_files.h"

#include <sys/stat.h>

#include "common/settings_file.h"

namespace kelvara {

namespace {

std::string place(const StationConfig& config, int line)
{
    return config.file + ':' + std::to_string(line) + ": ";
}

// The file's text, or a problem noted: "cannot read WHAT PATH: ..." when it
// cannot be opened, "WHAT PATH is a directory" and the like otherwise.
bool read_named_file(const StationConfig& config, const ConfiguredPath& file, const char* what, std::size_t limit,
                     SettingsFile& content, std::vector<std::string>& problems)
{
    content = read_settings_file(file.path, limit);
    if (content.read)
        return true;
    const std::string head = place(config, file.line);
    // A mode of 0 means the file was never opened; only the text after the first ": " of
    // read_settings_file's problem is kept, behind this function's own "cannot read WHAT PATH: ".
    if (content.mode == 0)  // never opened
        problems.push_back(head + "cannot read " + what + ' ' + file.path + ": " +
                           content.problem.substr(content.problem.find(": ") + 2));
    else
        problems.push_back(head + what + ' ' + file.path + ' ' + content.problem);
    return false;
}

void read_password(const StationConfig& config, std::string& password, std::vector<std::string>& problems)
{
    const ConfiguredPath& file = config.mqtt.password_file;
    SettingsFile content;
    if (!read_named_file(config, file, "password_file", MAX_PASSWORD_FILE_BYTES, content, problems)) {
        // A file too large gets a message that speaks of one line, replacing the general one
        // read_named_file just appended.
        if (content.problem.starts_with("is larger"))
            problems.back() = place(config, file.line) + "password_file " + file.path + " is longer than one line of " +
                              std::to_string(MAX_PASSWORD_FILE_BYTES) + " bytes";
        return;
    }
    const std::string head = place(config, file.line) + "password_file " + file.path;
    // As ssh does with a private key: a secret others can read is refused,
    // not used. Its group may read it (the service's group).
    if ((content.mode & S_IROTH) != 0) {
        problems.push_back(head + " can be read by every user: chmod o-rwx " + file.path);
        return;
    }
    if (content.text.empty()) {
        problems.push_back(head + " is empty: write the password on its first line");
        return;
    }
    // The first line, without its line end.
    password = content.text.substr(0, content.text.find_first_of("\r\n"));
    // A text that begins with a line end leaves password empty: "\nsecret" is refused, not read
    // from its second line.
    if (password.empty())
        problems.push_back(head + " has an empty first line: write the password on it");
}

void check_pem(const StationConfig& config, const ConfiguredPath& file, const char* what, bool key,
               std::vector<std::string>& problems)
{
    // An empty path means the key was not set (only ca_file is required in [mqtt.tls]), so there
    // is nothing to check.
    if (file.path.empty())
        return;
    SettingsFile content;
    if (!read_named_file(config, file, what, MAX_PEM_FILE_BYTES, content, problems))
        return;
    // Only the marker text is looked for, not whether the PEM decodes; a key file passes with
    // "-----BEGIN " and "PRIVATE KEY-----" anywhere, which covers forms such as "BEGIN RSA PRIVATE
    // KEY".
    const bool found = key ? content.text.find("-----BEGIN ") != std::string::npos &&
                                 content.text.find("PRIVATE KEY-----") != std::string::npos
                           : content.text.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
    if (!found)
        problems.push_back(
            place(config, file.line) + what + ' ' + file.path + " holds no PEM " +
            (key ? "private key (-----BEGIN ... PRIVATE KEY-----)" : "certificate (-----BEGIN CERTIFICATE-----)"));
}

}  // namespace

bool read_mqtt_files(const StationConfig& config, std::string& password, std::vector<std::string>& problems)
{
    // Success is judged by whether this call appended anything, so the caller may pass a vector
    // already holding other problems.
    const std::size_t before = problems.size();
    if (!config.mqtt.password_file.path.empty())
        read_password(config, password, problems);
    // All three TLS files are checked even after one fails, so every problem is reported.
    if (config.mqtt.tls) {
        check_pem(config, config.mqtt.tls->ca_file, "ca_file", false, problems);
        check_pem(config, config.mqtt.tls->cert_file, "cert_file", false, problems);
        check_pem(config, config.mqtt.tls->key_file, "key_file", true, problems);
    }
    return problems.size() == before;
}

bool read_mqtt_files(const StationConfig& config, std::string& password, std::string& error)
{
    std::vector<std::string> problems;
    if (read_mqtt_files(config, password, problems))
        return true;
    // A false result means at least one problem was appended, so front() exists.
    error = problems.front();
    return false;
}

}  // namespace kelvara
