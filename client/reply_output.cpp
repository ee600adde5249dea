#include "client/reply_output.h"

#include <algorithm>

#include "formats/readings_text.h"

namespace kelvara {

std::string printable_reply_text(const char* text, std::size_t length)
{
    // The server's own texts end in line feeds; those stay, any other one
    // could fake a line of output.
    std::size_t kept_end = length;
    while (kept_end > 0 && text[kept_end - 1] == '\n')
        --kept_end;
    std::string shown(text, length);
    for (std::size_t i = 0; i < kept_end; ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        if (byte < 0x20 || byte > 0x7E)
            shown[i] = '?';
    }
    return shown;
}

void print_reply(std::ostream& out, const ClientOptions& options, const TempReply& reply)
{
    // The text need not hold a NUL: never read past the record.
    const auto text_end = std::find(reply.text.begin(), reply.text.end(), '\0');
    out << "Result: " << static_cast<int>(reply.result) << " *** ";
    // Whoever can send a datagram to the client can put terminal control
    // sequences there: show only printable ASCII.
    out << printable_reply_text(reply.text.data(), static_cast<std::size_t>(text_end - reply.text.begin()));
    out << "\n\n";

    // A mean and its status stand in slot 0, whatever range was asked for.
    const Readings readings = options.mean ? readings_from_reply(reply, 1, 1)
                                           : readings_from_reply(reply, options.first_sensor, options.last_sensor);
    out << sensor_lines(readings, options.fahrenheit);
}

}  // namespace kelvara
