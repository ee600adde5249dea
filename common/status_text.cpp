#include "common/status_text.h"

namespace kelvara {

namespace {

struct StatusName {
    int code;
    const char* text;
};

constexpr StatusName STATUS_NAMES[] = {
    {0, "ok"},
    {-11, "bus busy"},
    {-12, "no acknowledge"},
    {-13, "address not acknowledged"},
    {-14, "SDA mismatch"},
    {-15, "SCL timeout"},
    {-20, "stop failed"},
    {STATUS_NO_ANSWER, "no answer from kvserver"},
};

}  // namespace

const char* status_text(int code)
{
    for (const StatusName& name : STATUS_NAMES) {
        if (name.code == code)
            return name.text;
    }
    return "unknown status";
}

}  // namespace kelvara
