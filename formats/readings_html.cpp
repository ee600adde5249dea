/*
 * Renders readings as HTML made only of ASCII. html_text escapes any text, decoding UTF-8 with
 * utf8_sequence and writing each character as a numeric reference. sensor_cards_html builds one
 * card per shown sensor from card_open, value_html and the escaped name, then appends each slot's
 * extras unescaped. read_time_html and zone_name format the moment and the zone that
 * read_note_html puts into the footer sentence.
 */
#include "formats/readings_html.h"

#include <cstdio>
#include <ctime>

#include "common/status_text.h"
#include "common/temperature.h"

namespace kelvara {

namespace {

// Written for control characters and for bytes that do not form valid UTF-8.
constexpr char REPLACEMENT[] = "&#xFFFD;";

// The length of the UTF-8 sequence at text[at] and its code point, or 0 when
// the bytes there are not one (cut short, overlong, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t& code)
{
    // Casts to unsigned char so that comparisons with 0x80 and above work where char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t min = 0;
    // C0 and C1 are left out because they could only start an overlong two-byte form. Continuation
    // bytes (0x80 to 0xBF) and bytes from F5 up are not leads and fall to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        min = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        min = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        min = 0x10000;
    }
    else {
        return 0;
    }
    // The caller keeps at below text.size(), so this subtraction cannot wrap.
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u)
            return 0;
        // For example, E2 82 AC: the lead gives 0x2, then 0x2 << 6 | 0x02 = 0x82, then 0x82 << 6 |
        // 0x2C = 0x20AC, which is written as "&#8364;".
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // min rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. F4 90 80 80 goes
    // past U+10FFFF, and ED A0 80 is a surrogate.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Writes the reference in decimal, for example 9 as "&#9;".
void append_reference(std::string& out, char32_t code)
{
    out += "&#";
    out += std::to_string(static_cast<unsigned long>(code));
    out += ';';
}

// A value: the number and its unit joined by a no-break space.
std::string value_html(std::int16_t word, bool fahrenheit)
{
    // The number is rounded by "%.1f". The no-break space keeps the number and its unit on one
    // line, and &#176; is the degree sign.
    const double degrees = fahrenheit ? fahrenheit_from_word(word) : celsius_from_word(word);
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", degrees);
    return std::string(number) + "&nbsp;&#176;" + (fahrenheit ? "F" : "C");
}

// A bound in the page's unit, as a value is shown.
std::string bound_html(double celsius, bool fahrenheit)
{
    char number[32];
    // A bound is held in Celsius and converted here for a Fahrenheit page, for example 30.0
    // becomes 86.0 F.
    std::snprintf(number, sizeof number, "%.1f", fahrenheit ? celsius * 1.8 + 32.0 : celsius);
    return std::string(number) + "&nbsp;&#176;" + (fahrenheit ? "F" : "C");
}

// The card's opening tag and, for a good reading outside its band, the words
// that say which bound it crossed. Amber is given on the card itself, so that
// any template, an older one too, shows it.
std::string card_open(int status, const SensorBand& band, std::int16_t word, bool fahrenheit, std::string& band_words)
{
    // A failed reading is never checked against its band, so band_words stays empty.
    if (status != 0)
        return "<div class=\"sensor failed\">";
    // Any place that is neither within nor above is written as below the low bound.
    const BandPlace place = band_place(band, celsius_from_word(word));
    if (place == BandPlace::within)
        return "<div class=\"sensor\">";
    band_words = " <span class=\"band\" style=\"display:block;margin-top:0.5rem;font-weight:bold;color:#7a4100\">";
    band_words += place == BandPlace::above ? "above " + bound_html(*band.high, fahrenheit)
                                            : "below " + bound_html(*band.low, fahrenheit);
    band_words += "</span>";
    return "<div class=\"sensor out-of-band\" style=\"background:#fff4e0;border-left-color:#d98a00\">";
}

}  // namespace

std::string html_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // at moves forward by the whole sequence for valid UTF-8, and by one byte otherwise.
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            char32_t code = 0;
            const std::size_t length = utf8_sequence(text, at, code);
            // C1 controls: a reference to one would show a Windows-1252 letter.
            if (length == 0 || code < 0xA0)
                out += REPLACEMENT;
            else
                append_reference(out, code);
            // A bad byte consumes only itself, so the next byte is tried as a fresh lead. For
            // example, a lone C3 before 'A' gives "&#xFFFD;A".
            at += length == 0 ? 1 : length;
            continue;
        }
        ++at;
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\t':
        case '\n':
        case '\r':
            // Tab, line feed and carriage return become &#9;, &#10; and &#13;, so they survive
            // inside attribute values.
            append_reference(out, c);
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += REPLACEMENT;
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string sensor_cards_html(const Readings& readings, const SensorNames& names, bool fahrenheit,
                              const std::array<std::string, SENSOR_COUNT>* extras)
{
    std::string cards;
    for (int n : readings.sensors()) {
        const std::size_t slot = Readings::slot(n);
        if (names.left_out[slot])
            continue;
        const int status = readings.status[slot];
        std::string band_words;
        // card_open fills band_words only for a good reading outside its band. The words are
        // placed after the value.
        cards += card_open(status, names.band[slot], readings.word[slot], fahrenheit, band_words);
        cards += "<span class=\"name\">" + html_text(names.name[slot]) + "</span> ";
        if (status == 0) {
            cards += "<span class=\"value\">" + value_html(readings.word[slot], fahrenheit) + "</span>";
            cards += band_words;
        }
        else {
            cards += "<span class=\"failure\">";
            cards += failure_words(status);
            // For example, status -13 gives "Er-13".
            cards += "</span> <span class=\"code\">Er" + std::to_string(status) + "</span>";
        }
        if (extras != nullptr)
            cards += (*extras)[slot];
        cards += "</div>\n";
    }
    return cards;
}

std::string read_time_html(std::int64_t taken_unix_s, long utc_offset_s)
{
    // Four-digit years only, and an offset a zone can have.
    constexpr std::int64_t YEAR_10000 = 253402300800;
    // Taken times within 26 hours of 1970 (0 among them) are refused, as are those within 26 hours
    // of 253402300800. With the offset capped at 26 hours, the local time then always has a
    // four-digit year.
    constexpr long MAX_OFFSET_S = 26 * 3600;
    if (taken_unix_s <= MAX_OFFSET_S || taken_unix_s >= YEAR_10000 - MAX_OFFSET_S || utc_offset_s > MAX_OFFSET_S ||
        utc_offset_s < -MAX_OFFSET_S)
        return "<time>unknown</time>";
    // The offset is added first and gmtime_r then breaks the time down as UTC, so the process's
    // own zone plays no part.
    const std::time_t local = static_cast<std::time_t>(taken_unix_s + utc_offset_s);
    std::tm fields{};
    if (::gmtime_r(&local, &fields) == nullptr)
        return "<time>unknown</time>";
    char date[32];
    char clock[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &fields);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &fields);
    // The offset's size is taken in whole minutes and any leftover seconds are dropped. For
    // example, -19800 gives 330 minutes, written as "-05:30".
    const long offset_minutes = (utc_offset_s < 0 ? -utc_offset_s : utc_offset_s) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", utc_offset_s < 0 ? '-' : '+', offset_minutes / 60,
                  offset_minutes % 60);
    return std::string("<time datetime=\"") + date + "T" + clock + zone + "\">" + date + " " + clock + "</time>";
}

std::string zone_name(long utc_offset_s)
{
    // A zero offset is named plain "UTC" with no suffix. 3600 gives "UTC+01:00".
    if (utc_offset_s == 0)
        return "UTC";
    const long minutes = (utc_offset_s < 0 ? -utc_offset_s : utc_offset_s) / 60;
    char zone[32];
    std::snprintf(zone, sizeof zone, "UTC%c%02ld:%02ld", utc_offset_s < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return zone;
}

std::string read_note_html(std::int64_t taken_unix_s, long utc_offset_s, bool anything_read)
{
    // With nothing read, no time is shown, whatever taken_unix_s holds.
    if (!anything_read)
        return "No sensor could be read.";
    return "Read at " + read_time_html(taken_unix_s, utc_offset_s) + " (" + zone_name(utc_offset_s) + ").";
}

}  // namespace kelvara
