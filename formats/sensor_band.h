#pragma once
// The band a sensor's reading should stay in, as the station's file gives it
// (low and high, degrees Celsius, each optional), and where a reading lies
// against it. Every output that shows a band judges a reading here, so the
// page, the metrics, the JSON and the MQTT state never disagree.
//
// Where the kernel's hwmon driver reads the chips, its temp1_min and
// temp1_max could later give a sensor's band when the file gives none.

#include <optional>

namespace kelvara {

struct SensorBand {
    std::optional<double> low;
    std::optional<double> high;

    bool given() const { return low.has_value() || high.has_value(); }
};

enum class BandPlace { below, within, above };

// Where celsius lies: the bounds themselves are within.
inline BandPlace band_place(const SensorBand& band, double celsius)
{
    if (band.low && celsius < *band.low)
        return BandPlace::below;
    if (band.high && celsius > *band.high)
        return BandPlace::above;
    return BandPlace::within;
}

}  // namespace kelvara
