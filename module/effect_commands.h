// The numbers of the effect commands in a pattern cell's two effect columns, the sub-commands
// of the extended command (the high nibble of its parameter) and the parameters of the echo
// switch: the module format's vocabulary, shared by the engine and the tools.
#pragma once

#include "base/c_library.h"

// NoteCell command1 and command2. Numbers not listed do nothing.
enum EffectCommand : uint8_t {
    EffectArpeggio = 0,
    EffectPortamentoUp = 1,
    EffectPortamentoDown = 2,
    EffectTonePortamento = 3,
    EffectVibrato = 4,
    EffectTonePortamentoVolumeSlide = 5,
    EffectVibratoVolumeSlide = 6,
    EffectSetPanning = 8,
    EffectSampleOffset = 9,
    EffectVolumeSlide = 10,
    EffectPositionJump = 11,
    EffectSetVolume = 12,
    EffectPatternBreak = 13,
    EffectExtended = 14,   // the sub-command in the parameter's high nibble, ExtendedCommand
    EffectSpeedTempo = 15, // read by the tick at the row start, not by the effect columns
    EffectSetGlobalVolume = 16,
    EffectGlobalVolumeSlide = 17,
    EffectPanningSlide = 25,
    EffectEchoSwitch = 31, // the whole parameter byte says what, EchoSwitchParameter
    EffectEchoDelay = 32,
    EffectEchoFeedback = 33,
    EffectEchoMix = 34,
    EffectEchoCross = 35,
};

// The high nibble of the parameter of EffectExtended; the low nibble is its argument.
enum ExtendedCommand : uint8_t {
    ExtendedFinePortamentoUp = 1,
    ExtendedFinePortamentoDown = 2,
    ExtendedPlayBackwards = 3,
    ExtendedChannelOff = 4,  // with argument 0 only
    ExtendedPatternLoop = 6, // argument 0 marks the start, 1..15 the passes more
    ExtendedSampleOffsetHigh = 7,
    ExtendedSetPanning = 8,
    ExtendedRetrigger = 9,
    ExtendedFineVolumeUp = 10,
    ExtendedFineVolumeDown = 11,
    ExtendedNoteCut = 12,
    ExtendedNoteDelay = 13,
    ExtendedPatternDelay = 14,
};

// The parameter bytes of EffectEchoSwitch; other bytes do nothing.
enum EchoSwitchParameter : uint8_t {
    EchoSwitchOnShared = 0x00,
    EchoSwitchOffShared = 0x01,
    EchoSwitchOnAll = 0x10,
    EchoSwitchOffAll = 0x11,
    EchoSwitchOnPrivate = 0x20,
    EchoSwitchOffPrivate = 0x21,
};
