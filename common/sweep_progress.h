#pragma once
// What a sweep under way tells whoever waits on it, without either knowing
// the other: the sensor bus reports its progress here, and kvserver, which
// must go on receiving and pinging its watchdog while the bus is held, listens
// here. Neither the server's library nor this file knows the bus.

namespace kelvara {

// Work that must go on while a sweep holds the bus: kvserver receives
// requests and pings its watchdog from here. The bus calls the hook at the
// start of every pause and at every line call (bus_progress), so a sweep that
// moves calls it every few milliseconds at most, and one stuck in a single
// system call never does. The hook must return quickly and must not allocate,
// print or touch the bus; it changes no line and no pause. While it runs it is
// not called again. Null: none (the programs but kvserver).
using PauseHook = void (*)(void* context);
void set_pause_hook(PauseHook hook, void* context);
bool pause_hook_set();
// The bus moves on (a pause begins, a line call is about to be made): runs
// the pause hook.
void bus_progress();

// The sensor a sweep reads now, 0 before the first read: set by the sweep, so
// that kvserver knows which sensors a sweep under way has still to read.
void note_sensor_read(int sensor);
int sensor_being_read();

}  // namespace kelvara
