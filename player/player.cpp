// The player object: creation, destruction, reset, output gain and song position.
#include "player/player_internal.h"

#include "base/allocation.h"
#include "nodes/echo.h"
#include "nodes/voice_mix.h"

namespace {

// 16.16 factors 2^(k/6), k = 0..5: one step is close to 1 dB.
const int64_t AmplificationSteps[6] = {65536, 73562, 82570, 92682, 104032, 116772};

// Beyond this factor the gain exceeds 0x7FFFFFFF for every track count, so doubling further
// only risks overflowing the 64-bit product.
constexpr int64_t AmplificationFactorLimit = int64_t(1) << 40;

// Position, timing and request fields shared by creation and reset.
void SetStartState(Player *player) {
    const Module *module = player->module;
    player->playMode = DefaultPlayMode;
    player->song = 0;
    player->order = 0;
    player->row = 0;
    player->tick = 0;
    player->pattern = module->songs[0]->orders[0];
    player->speed = DefaultSpeed;
    player->tempo = DefaultTempo;
    player->reportTempo = 0;
    player->tickRemainder = 0;
    player->framesToTick = 0;
    player->patternDelay = 0;
    player->songEnded = 0;
    player->breakRow = NoRequest;
    player->jumpOrder = NoRequest;
    player->loopJump = NoRequest;
    player->loopCount = 0;
    player->loopOrder = 0;
    player->loopRow = 0;
    player->globalVolume = 64;
    player->globalVolumeSlide = 0;
    player->arpeggioTick = 0;
    player->stepReport = 0;
    SetSpeedLimits(player);
    player->nextRowCause = RowStartFirst;
    player->rowCause = RowStartFirst;
    player->rowLoopCount = 0;
    player->loopEndInRow = 0;
}

// Empties the effect chain except for its VoiceTap, which is taken out and returned (null if
// the chain has none). Every other node (an echo) is disposed of.
AudioNode *TakeVoiceTap(NodeList *effectChain) {
    AudioNode *tap = nullptr;
    AudioNode *node = effectChain->head;
    while (node->succ != nullptr) {
        AudioNode *next = node->succ;
        NodeListRemove(node);
        if (node->kind == NodeVoiceTap && tap == nullptr) {
            tap = node;
        } else {
            node->Dispose(node);
        }
        node = next;
    }
    NodeListInit(effectChain);
    return tap;
}

} // namespace

// Returns a player for module at mixFrequency (8000..192000 Hz) whose render calls may ask for
// up to bufferFrames frames; null for invalid arguments or when memory runs out (nothing stays
// allocated). A channel whose echo cannot be made plays without echo.
Player *CreatePlayer(const Module *module, uint32_t mixFrequency, uint32_t bufferFrames) {
    if (mixFrequency < 8000 || mixFrequency > 192000 || module == nullptr || bufferFrames == 0) {
        return nullptr;
    }
    Player *player = static_cast<Player *>(AllocZeroed(1, sizeof(Player)));
    if (player == nullptr) return nullptr;
    player->module = module;
    player->mixFrequency = mixFrequency;
    player->bufferFrames = bufferFrames;
    const size_t samples = size_t(bufferFrames) * 2;
    player->mixBuffer = static_cast<int32_t *>(AllocZeroed(samples, sizeof(int32_t)));
    player->channelBuffer = static_cast<int16_t *>(AllocZeroed(samples, sizeof(int16_t)));
    player->channels = static_cast<Channel *>(AllocZeroed(module->trackCount, sizeof(Channel)));
    if (player->channels != nullptr) {
        // Every list is valid before anything else can fail, so that DestroyPlayer can
        // release a player that fails half-way.
        for (int32_t i = 0; i < module->trackCount; ++i) {
            Channel *channel = &player->channels[i];
            NodeListInit(&channel->voiceChain);
            NodeListInit(&channel->effectChain);
            // Index 0 is a real envelope, so a new channel must say "none" explicitly.
            EnvelopeState *states[2] = {&channel->volumeEnvelope, &channel->panningEnvelope};
            for (EnvelopeState *state : states) {
                state->envelope = EnvelopeNone;
                state->sustainA = EnvelopeNone;
                state->sustainB = EnvelopeNone;
                state->loopEnd = EnvelopeNone;
            }
        }
    }
    if (player->mixBuffer == nullptr || player->channelBuffer == nullptr ||
        player->channels == nullptr) {
        DestroyPlayer(player);
        return nullptr;
    }
    SetStartState(player);
    ResetChannels(player, 1);
    for (int32_t i = 0; i < module->trackCount; ++i) {
        // The render loop needs the tap; a channel without one cannot play.
        if (NodeListIsEmpty(&player->channels[i].effectChain)) {
            DestroyPlayer(player);
            return nullptr;
        }
    }
    BuildDelayTable(player->delayTable, mixFrequency);
    player->vectorPath = BestVectorPath();
    player->gain = 65536 / module->trackCount;
    player->clipThreshold = 0x7FFFFFFF / player->gain;
    return player;
}

// Releases the player with every node of its channels; accepts null and a half-built player.
void DestroyPlayer(Player *player) {
    if (player == nullptr) return;
    if (player->channels != nullptr) {
        for (int32_t i = 0; i < player->module->trackCount; ++i) {
            NodeListDisposeAll(&player->channels[i].effectChain);
            NodeListDisposeAll(&player->channels[i].voiceChain);
        }
    }
    Release(player->channels);
    Release(player->channelBuffer);
    Release(player->mixBuffer);
    Release(player);
}

// Sets the output gain to 2^(dB/6) divided by the number of tracks (16.16), saturated at
// 0x7FFFFFFF, and the mix magnitude up to which the conversion does not clip.
void SetAmplification(Player *player, int16_t dB) {
    int64_t factor = 65536;
    int32_t k = dB;
    if (k >= 6) {
        while (k > 5) {
            k -= 6;
            if (factor < AmplificationFactorLimit) factor *= 2;
        }
    } else if (k < 0) {
        while (k < 0) {
            k += 6;
            factor >>= 1;
        }
    }
    int64_t gain = (AmplificationSteps[k] * factor / player->module->trackCount) >> 16;
    if (gain > 0x7FFFFFFF) gain = 0x7FFFFFFF;
    player->gain = int32_t(gain);
    player->clipThreshold = player->gain == 0 ? 0x7FFFFFFF : 0x7FFFFFFF / player->gain;
}

// Moves to row of order in song, to take effect at the next row start. A position outside
// the module is ignored. Pending requests, the pattern delay and the tick timing stay.
void SetPosition(Player *player, uint32_t song, uint32_t order, uint32_t row) {
    const Module *module = player->module;
    if (song >= module->songCount) return;
    const Song *target = module->songs[song];
    if (order >= target->orderCount) return;
    const uint16_t pattern = target->orders[order];
    if (row >= module->patterns[pattern]->rowCount) return;
    player->song = int32_t(song);
    player->order = int32_t(order);
    player->row = int32_t(row);
    player->tick = 0;
    player->pattern = pattern;
    player->nextRowCause = RowStartSetPosition;
}

// Installs the row-start callback; null disables the calls (the report is still kept).
void SetPositionCallback(Player *player, PositionCallback callback, uintptr_t userData) {
    player->positionCallback = callback;
    player->callbackUserData = userData;
}

// Returns the player to the start of song 0 with silent channels; audible 0 mutes every
// channel. Buffers, callback, gain, delay table and the other settings (mutes aside) stay. Cannot
// fail: the channels keep their VoiceTaps.
void ResetPlayer(Player *player, int32_t audible) {
    SetStartState(player);
    ResetChannels(player, audible);
}

// Resets every channel: silent, no instrument, the module's echo values and echoes. Voice
// chains and echoes from earlier playback are disposed of; an existing VoiceTap is kept, a
// missing one created (a channel whose tap cannot be made is left with an empty effect
// chain, which CreatePlayer refuses).
void ResetChannels(Player *player, int32_t audible) {
    const Module *module = player->module;
    for (int32_t i = 0; i < module->trackCount; ++i) {
        Channel *channel = &player->channels[i];
        channel->instrument = 0;
        channel->active = 0;
        channel->muted = audible == 0 ? 1 : 0;
        channel->volume = 0;
        channel->panning = 0;
        channel->pitch = 0;
        channel->arpeggio[0] = 0;
        channel->arpeggio[1] = 0;
        channel->arpeggio[2] = 0;
        channel->volumeSlide = 0;
        channel->panningSlide = 0;
        channel->pitchSlide = 0;
        channel->portamentoStep = 0;
        channel->vibratoSpeed = 0;
        channel->vibratoDepth = 0;
        channel->vibratoPhase = 0;
        channel->retriggerInterval = 0;
        channel->playBackwards = 0;
        channel->memVolumeSlide = 0;
        channel->memPanningSlide = 0;
        channel->portamentoTarget = 576;
        channel->triggerCountdown = CountdownIdle;
        channel->cutCountdown = CountdownIdle;

        NodeListDisposeAll(&channel->voiceChain);
        AudioNode *tap = TakeVoiceTap(&channel->effectChain);
        if (tap == nullptr) tap = NewVoiceTap(&channel->voiceChain);
        if (tap == nullptr) continue;
        NodeListAddTail(&channel->effectChain, tap);

        channel->echoDelay = module->echoDelay;
        channel->echoFeedback = module->echoFeedback;
        channel->echoMix = module->echoMix;
        channel->echoCross = module->echoCross;
        if ((module->trackDspFlags[i] & 1) != 0) EnableEcho(player, channel, EchoShared);
    }
}

void SetPlayMode(Player *player, int32_t mode) {
    if (mode < PlayIdle || mode > PlaySongOnce) return;
    player->playMode = mode;
}

void SetWrapStops(Player *player, int32_t enabled) {
    if (enabled != 0 && enabled != 1) return;
    player->wrapStops = enabled;
}

void MuteChannel(Player *player, int32_t channelIndex, int32_t muted) {
    if (channelIndex < 0 || channelIndex >= player->module->trackCount) return;
    player->channels[channelIndex].muted = muted != 0 ? 1 : 0;
}

void SetVectorPath(Player *player, int32_t vectorPath) {
    if (vectorPath < VectorPathBaseline || vectorPath > BestVectorPath()) return;
    player->vectorPath = vectorPath;
}

int32_t CanStillSound(const Player *player) {
    for (int32_t i = 0; i < player->module->trackCount; ++i) {
        const Channel *channel = &player->channels[i];
        const bool notePending =
            channel->triggerCountdown >= 0 && channel->triggerCountdown <= 0xFFFF;
        if (channel->active != 0 || notePending) return 1;
    }
    return 0;
}
