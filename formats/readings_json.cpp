#include "formats/readings_json.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/status_codes.h"
#include "common/status_text.h"
#include "common/temperature.h"

namespace kelvara {

namespace {

using Json = nlohmann::ordered_json;

// A word's 1/16 degree (a 12-bit chip's step) and half degree (a DS1621's).
constexpr int SIXTEENTH_WORD = 16;
constexpr int HALF_DEGREE_WORD = 128;

// Adds "status", then the temperatures or the status's name. A sensor's
// reading gives a 12-bit chip's sixteenths in full; a mean's Fahrenheit has
// the one decimal of the lines.
void add_reading(Json& entry, int status, std::int16_t word, bool mean)
{
    entry["status"] = status;
    if (status != 0) {
        entry["error"] = status_text(status);
        return;
    }
    entry["celsius"] = celsius_from_word(word);
    entry["fahrenheit"] = mean ? shown_fahrenheit(word) : reading_fahrenheit(word);
}

// Compact, without a line feed. A server's text or a name need not be UTF-8:
// such bytes become U+FFFD.
// A sensor's bounds, each one given, and with a good reading whether it lies
// within them; nothing for a sensor without a band.
void add_band(Json& entry, const SensorBand& band, int status, std::int16_t word)
{
    if (!band.given())
        return;
    if (band.low)
        entry["low"] = *band.low;
    if (band.high)
        entry["high"] = *band.high;
    if (status == 0)
        entry["in_band"] = band_place(band, celsius_from_word(word)) == BandPlace::within;
}

std::string compact_text(const Json& document)
{
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string document_text(Json sensors, Json document = Json::object())
{
    document["sensors"] = std::move(sensors);
    return compact_text(document);
}

}  // namespace

double shown_fahrenheit(std::int16_t word)
{
    // Through the same conversion as the text lines, so that a document and
    // a line never disagree in the last digit (printf rounds ties to even).
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", fahrenheit_from_word(word));
    return std::strtod(text, nullptr);
}

double reading_fahrenheit(std::int16_t word)
{
    // A 12-bit chip's 1/16 degree is 0.1125 degree Fahrenheit: four decimals
    // give its words exactly.
    if (word % SIXTEENTH_WORD != 0 || word % HALF_DEGREE_WORD == 0)
        return shown_fahrenheit(word);
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", fahrenheit_from_word(word));
    return std::strtod(text, nullptr);
}

std::string readings_json(const Readings& readings, const SensorNames* names, ServerAnswer server)
{
    Json sensors = Json::array();
    for (int n : readings.sensors()) {
        if (names != nullptr && names->left_out[Readings::slot(n)])
            continue;
        Json entry;
        entry["sensor"] = n;
        if (names != nullptr)
            entry["name"] = names->name[Readings::slot(n)];
        add_reading(entry, readings.status[Readings::slot(n)], readings.word[Readings::slot(n)], false);
        if (names != nullptr)
            add_band(entry, names->band[Readings::slot(n)], readings.status[Readings::slot(n)],
                     readings.word[Readings::slot(n)]);
        sensors.push_back(std::move(entry));
    }
    // After the sensors, so that the document begins as it always did.
    Json document = Json::object();
    document["sensors"] = std::move(sensors);
    if (server != ServerAnswer::not_asked)
        document["server"] = server == ServerAnswer::answered ? "answered" : "no answer";
    return compact_text(document);
}

std::string sensor_state_json(const Readings& readings, int sensor, const SensorBand& band)
{
    const bool covered = readings.covers(sensor);
    const int status = covered ? readings.status[Readings::slot(sensor)] : STATUS_NO_ANSWER;
    Json state;
    state["status"] = status;
    if (status == 0)
        state["celsius"] = celsius_from_word(readings.word[Readings::slot(sensor)]);
    else
        state["error"] = status_text(status);
    add_band(state, band, status, covered ? readings.word[Readings::slot(sensor)] : std::int16_t{0});
    return compact_text(state);
}

std::string mean_json(int first, int last, int status, std::int16_t word, bool range_failed)
{
    Json entry;
    entry["mean_of"] = {{"first", first}, {"last", last}};
    if (range_failed) {
        entry["status"] = status;
        entry["error"] = "a sensor of the range failed";
    }
    else {
        add_reading(entry, status, word, true);
    }
    Json sensors = Json::array();
    sensors.push_back(std::move(entry));
    return document_text(std::move(sensors));
}

std::string refusal_json(int result, const std::string& text)
{
    // The slots of a refused request hold nothing: no readings at all.
    Json document;
    document["result"] = result;
    document["error"] = text;
    return document_text(Json::array(), std::move(document));
}

}  // namespace kelvara
