/*
 * Holds the pause hook, its context and the sensor being read in file-scope state shared by all
 * callers. bus_progress runs the hook with a flag that blocks re-entry.
 */
#include "common/sweep_progress.h"

namespace kelvara {

namespace {

PauseHook pause_hook = nullptr;
void* pause_context = nullptr;
bool in_pause_hook = false;
int reading_sensor = 0;

}  // namespace

void set_pause_hook(PauseHook hook, void* context)
{
    pause_hook = hook;
    pause_context = context;
}

bool pause_hook_set()
{
    return pause_hook != nullptr;
}

void bus_progress()
{
    if (pause_hook == nullptr || in_pause_hook)
        return;
    // Set before the call so that a hook which reaches bus_progress again returns at once instead
    // of recursing.
    in_pause_hook = true;
    pause_hook(pause_context);
    in_pause_hook = false;
}

void note_sensor_read(int sensor)
{
    reading_sensor = sensor;
}

int sensor_being_read()
{
    return reading_sensor;
}

}  // namespace kelvara
