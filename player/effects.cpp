// Effect commands: what one effect column of a pattern cell does to its channel and to the
// song position requests, on tick 0 of the row.
#include "module/effect_commands.h"
#include "nodes/echo.h"
#include "player/player_internal.h"

namespace {

// A parameter of 0 repeats the remembered one; any other is remembered.
uint8_t WithMemory(uint8_t parameter, uint8_t *memory) {
    if (parameter == 0) return *memory;
    *memory = parameter;
    return parameter;
}

// Commands 5, 6 and 10. Both nibbles set: a fine slide (up when the low nibble is 15, else
// down when the high nibble is 15, else nothing), added once per tick unscaled so that it
// moves the volume by the nibble over the whole row. Otherwise an ordinary slide per tick.
void VolumeSlide(const Player *player, Channel *channel, uint8_t parameter) {
    const int32_t hi = parameter >> 4;
    const int32_t lo = parameter & 15;
    int32_t slide = channel->volumeSlide;
    if (hi != 0 && lo != 0) {
        if (lo == 15) {
            slide += hi;
        } else if (hi == 15) {
            slide -= lo;
        }
    } else {
        slide += hi * player->speed;
        slide -= lo * player->speed;
    }
    channel->volumeSlide = int16_t(slide);
}

// Commands 3 and 5: a step of parameter x speed per tick toward the portamento target.
void TonePortamento(const Player *player, Channel *channel, uint8_t parameter) {
    const int32_t step = parameter * player->speed;
    // The target is compared as the 16-bit value the pitch fields hold.
    const int16_t target = int16_t(channel->portamentoTarget * player->speed);
    channel->portamentoStep =
        int16_t(channel->portamentoStep + (target < channel->pitch ? -step : step));
}

// Commands 4 and 6.
void Vibrato(const Player *player, Channel *channel, uint8_t parameter) {
    channel->vibratoSpeed = int16_t(parameter >> 4);
    channel->vibratoDepth = int16_t((parameter & 15) * player->speed);
}

// Sub-command 6: x = 0 marks the loop start (unless a loop runs); x > 0 ends the loop, which
// plays the section x + 1 times in all.
void PatternLoop(Player *player, int32_t count) {
    if (count == 0) {
        if (player->loopCount == 0) {
            player->loopOrder = player->order;
            player->loopRow = player->row;
        }
        return;
    }
    player->loopEndInRow = 1;
    if (player->loopCount == 0) {
        player->loopCount = count;
        player->loopJump = 0;
        return;
    }
    player->loopCount -= 1;
    if (player->loopCount == 0) {
        // The last pass: the next loop starts afresh from order 0, row 0 unless marked.
        player->loopOrder = 0;
        player->loopRow = 0;
    } else {
        player->loopJump = 0;
    }
}

// Command 31, by its whole parameter byte.
void EchoSwitch(Player *player, Channel *channel, uint8_t parameter) {
    switch (parameter) {
    case EchoSwitchOnShared:
        EnableEcho(player, channel, EchoShared);
        break;
    case EchoSwitchOnAll:
        EnableEchoAll(player);
        break;
    case EchoSwitchOnPrivate:
        EnableEcho(player, channel, EchoPrivate);
        break;
    case EchoSwitchOffShared:
        DisableEcho(channel, EchoShared);
        break;
    case EchoSwitchOffAll:
        DisableEchoAll(player);
        break;
    case EchoSwitchOffPrivate:
        DisableEcho(channel, EchoPrivate);
        break;
    default:
        break;
    }
}

} // namespace

// Applies one effect column (command 0..255, parameter byte) to channel on tick 0 of a row.
// Slides accumulate (the row start clears them); commands without an action and values out
// of range are ignored. Command 15 is read by the tick itself.
void ApplyEffect(Player *player, Channel *channel, uint8_t command, uint8_t parameter) {
    const int32_t speed = player->speed;
    uint8_t p = parameter;
    switch (command) {
    case EffectArpeggio:
        channel->arpeggio[1] = int16_t((p >> 4) * 8 * speed);
        channel->arpeggio[2] = int16_t((p & 15) * 8 * speed);
        break;
    case EffectPortamentoUp:
        p = WithMemory(p, &channel->memPortaUp);
        channel->pitchSlide = int16_t(channel->pitchSlide + (p >= 0xF0 ? (p & 15) : p * speed));
        break;
    case EffectPortamentoDown:
        p = WithMemory(p, &channel->memPortaDown);
        channel->pitchSlide = int16_t(channel->pitchSlide - (p >= 0xF0 ? (p & 15) : p * speed));
        break;
    case EffectTonePortamento:
        TonePortamento(player, channel, WithMemory(p, &channel->memTonePorta));
        break;
    case EffectVibrato:
        Vibrato(player, channel, WithMemory(p, &channel->memVibrato));
        break;
    case EffectTonePortamentoVolumeSlide:
        p = WithMemory(p, &channel->memTonePortaVolSlide);
        TonePortamento(player, channel, channel->memTonePorta);
        VolumeSlide(player, channel, p);
        break;
    case EffectVibratoVolumeSlide:
        p = WithMemory(p, &channel->memVibratoVolSlide);
        Vibrato(player, channel, channel->memVibrato);
        VolumeSlide(player, channel, p);
        break;
    case EffectSetPanning:
        channel->panning = (p - 128) * speed;
        break;
    case EffectSampleOffset:
        channel->sampleOffset += p * 256;
        break;
    case EffectVolumeSlide:
        VolumeSlide(player, channel, WithMemory(p, &channel->memVolumeSlide));
        break;
    case EffectPositionJump:
        player->jumpOrder = p;
        break;
    case EffectSetVolume:
        if (p <= 64) channel->volume = p * speed;
        break;
    case EffectPatternBreak:
        // Decimal row number in the two nibbles; anything else breaks to row 0.
        player->breakRow = (p <= 0x9F && (p & 15) <= 9) ? 10 * (p >> 4) + (p & 15) : 0;
        break;
    case EffectExtended:
        ApplyExtendedEffect(player, channel, p);
        break;
    case EffectSetGlobalVolume:
        if (p <= 64) player->globalVolume = p;
        break;
    case EffectGlobalVolumeSlide:
        p = WithMemory(p, &player->memGlobalVolumeSlide);
        if ((p >> 4) == 0 || (p & 15) == 0) {
            player->globalVolumeSlide = int16_t(player->globalVolumeSlide + (p >> 4) - (p & 15));
        }
        break;
    case EffectPanningSlide:
        p = WithMemory(p, &channel->memPanningSlide);
        if ((p >> 4) == 0 || (p & 15) == 0) {
            channel->panningSlide = int16_t(channel->panningSlide + ((p >> 4) - (p & 15)) * speed);
        }
        break;
    case EffectEchoSwitch:
        EchoSwitch(player, channel, p);
        break;
    case EffectEchoDelay:
        channel->echoDelay = p;
        ApplyEchoParameters(player, channel);
        break;
    case EffectEchoFeedback:
        channel->echoFeedback = p;
        ApplyEchoParameters(player, channel);
        break;
    case EffectEchoMix:
        channel->echoMix = p;
        ApplyEchoParameters(player, channel);
        break;
    case EffectEchoCross:
        channel->echoCross = p;
        ApplyEchoParameters(player, channel);
        break;
    default:
        break;
    }
}

// Applies command 14 by its sub-command (high nibble) with the argument in the low nibble;
// these act once, directly on the stored values. Fine slides clamp only on the side they
// move toward.
void ApplyExtendedEffect(Player *player, Channel *channel, uint8_t parameter) {
    const int32_t speed = player->speed;
    const int32_t x = parameter & 15;
    switch (parameter >> 4) {
    case ExtendedFinePortamentoUp:
        channel->pitch += x * speed;
        if (channel->pitch > player->pitchMax) channel->pitch = player->pitchMax;
        break;
    case ExtendedFinePortamentoDown:
        channel->pitch -= x * speed;
        if (channel->pitch < player->pitchMin) channel->pitch = player->pitchMin;
        break;
    case ExtendedPlayBackwards:
        // Only a note that starts on this row can start backwards.
        if (channel->triggerCountdown != CountdownIdle) channel->playBackwards = 1;
        break;
    case ExtendedChannelOff:
        if (x == 0) channel->active = 0;
        break;
    case ExtendedPatternLoop:
        PatternLoop(player, x);
        break;
    case ExtendedSampleOffsetHigh:
        channel->sampleOffset += x * 65536;
        break;
    case ExtendedSetPanning:
        channel->panning = (16 * x - 128) * speed;
        break;
    case ExtendedRetrigger:
        channel->retriggerInterval = x;
        break;
    case ExtendedFineVolumeUp:
        channel->volume += x * speed;
        if (channel->volume > player->volumeMax) channel->volume = player->volumeMax;
        break;
    case ExtendedFineVolumeDown:
        channel->volume -= x * speed;
        if (channel->volume < player->volumeMin) channel->volume = player->volumeMin;
        break;
    case ExtendedNoteCut:
        channel->cutCountdown = x;
        break;
    case ExtendedNoteDelay:
        channel->triggerCountdown = x;
        break;
    case ExtendedPatternDelay:
        player->patternDelay = x;
        break;
    default:
        break;
    }
}
