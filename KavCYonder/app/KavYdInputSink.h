// KavCYonder/app/KavYdInputSink.h
#pragma once
#include <cstdint>

// What the window's input capture hands to the viewer: pointer, button,
// wheel and key changes already in the box's numbering, and the viewer's own
// Ctrl+Alt chords as commands. Main thread only.

// The chords the viewer keeps for itself, carried out by the next tick.
typedef enum KavYdCommand_t {
    KAV_YD_CMD_CONNECT_SCREEN = 1,  // leave the box
    KAV_YD_CMD_FULL_SCREEN = 2,
    KAV_YD_CMD_SECURE = 3,          // the box's Ctrl+Alt+Del
} KavYdCommand_t;

// Given by the caller and kept by pointer; every callback gets `user` first.
typedef struct KavYdInputSink {
    void *user;
    void (*pointer)(void *user, int32_t x, int32_t y);            // window pixels
    void (*button)(void *user, uint32_t code, bool pressed);      // evdev 272..276
    void (*wheel)(void *user, int32_t clicks, bool horizontal);
    void (*key)(void *user, uint32_t code, bool pressed);         // evdev 1..767
    void (*command)(void *user, KavYdCommand_t command);          // may be null
} KavYdInputSink;
