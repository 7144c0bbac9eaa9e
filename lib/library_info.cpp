// The library's version, the words for its codes, the default amplification and the tracker
// notation of a cell.
#include "lib/library_records.h"

uint32_t dbmod_version(void) {
    return uint32_t(DBMOD_VERSION_MAJOR) << 16 | uint32_t(DBMOD_VERSION_MINOR) << 8 |
           uint32_t(DBMOD_VERSION_PATCH);
}

const char *dbmod_error_string(int error) {
    switch (error) {
    case DBMOD_OK:
        return "no error";
    case DBMOD_ERROR_ARGUMENT:
        return "bad argument (a null pointer or a value out of range)";
    case DBMOD_ERROR_MEMORY:
        return "out of memory";
    case DBMOD_ERROR_OPEN:
        return "cannot be opened";
    case DBMOD_ERROR_READ:
        return "a read failed";
    case DBMOD_ERROR_NOT_MODULE:
        return "not a DigiBooster module";
    case DBMOD_ERROR_VERSION:
        return "unsupported format version";
    case DBMOD_ERROR_TRUNCATED:
        return "truncated (the data ends before the module does)";
    case DBMOD_ERROR_DAMAGED:
        return "damaged data";
    case DBMOD_ERROR_PAST_END:
        return "beyond the end of the render";
    default:
        return "unknown error code";
    }
}

int dbmod_default_amplification(int tracks) {
    if (tracks < 2 || tracks > 254) return DBMOD_ERROR_ARGUMENT;
    // The gain is divided among the tracks while tracks that sound together add up by about the
    // square root of their number: more tracks leave more room, 3 dB for each quadrupling.
    if (tracks <= 4) return 0;
    return tracks <= 16 ? 3 : 6;
}

namespace {

// The upper-case hex digit of value's low four bits.
char HexDigit(uint32_t value) {
    return "0123456789ABCDEF"[value & 15];
}

// Writes value's low byte as two hex digits at text (no NUL).
void PutHex2(char *text, uint32_t value) {
    text[0] = HexDigit(value >> 4);
    text[1] = HexDigit(value);
}

} // namespace

int dbmod_format_cell(const dbmod_cell *cell, char *text, size_t size) {
    static const char names[12][3] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                      "F#", "G-", "G#", "A-", "A#", "B-"};
    if (cell == nullptr || text == nullptr || size < DBMOD_CELL_TEXT) return DBMOD_ERROR_ARGUMENT;
    // "NNO II CCPP CCPP": note and octave, instrument, both effects.
    char *at = text;
    if (cell->octave == 0) {
        memcpy(at, "---", 3);
    } else if (cell->note > 11) {
        memcpy(at, "OFF", 3);
    } else {
        memcpy(at, names[cell->note], 2);
        at[2] = HexDigit(cell->octave);
    }
    at += 3;
    *at++ = ' ';
    if (cell->instrument != 0) {
        PutHex2(at, cell->instrument);
    } else {
        memcpy(at, "..", 2);
    }
    at += 2;
    const uint8_t effects[2][2] = {{cell->command1, cell->parameter1},
                                   {cell->command2, cell->parameter2}};
    for (const auto &effect : effects) {
        *at++ = ' ';
        if (effect[0] == 0 && effect[1] == 0) {
            memcpy(at, "....", 4);
        } else {
            PutHex2(at, effect[0]);
            PutHex2(at + 2, effect[1]);
        }
        at += 4;
    }
    *at = '\0';
    return int(at - text);
}
