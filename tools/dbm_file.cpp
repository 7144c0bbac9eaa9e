#include "tools/dbm_file.h"

#include <algorithm>

namespace dbmfile {

namespace {

using Bytes = std::vector<uint8_t>;

void U8(Bytes &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
}
void U16(Bytes &out, uint32_t value) {
    U8(out, value >> 8);
    U8(out, value);
}
void U32(Bytes &out, uint32_t value) {
    U16(out, value >> 16);
    U16(out, value);
}
void Text(Bytes &out, const std::string &text, size_t width) {
    for (size_t i = 0; i < width; ++i)
        U8(out, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}
void AddChunk(Bytes &file, const char *id, const Bytes &content) {
    file.insert(file.end(), id, id + 4);
    U32(file, static_cast<uint32_t>(content.size()));
    file.insert(file.end(), content.begin(), content.end());
}

// Packs one pattern: per row, an entry for every non-empty cell, then a 0.
Bytes PackPattern(const Pattern &pattern, int tracks) {
    Bytes packed;
    for (int row = 0; row < pattern.rows; ++row) {
        for (int track = 0; track < tracks; ++track) {
            const Cell &cell = pattern.cells[static_cast<size_t>(row) * tracks + track];
            uint8_t flags = 0;
            if (cell.octave != 0) flags |= 0x01;
            if (cell.instrument != 0) flags |= 0x02;
            if (cell.command1 != 0 || cell.parameter1 != 0) flags |= 0x0C;
            if (cell.command2 != 0 || cell.parameter2 != 0) flags |= 0x30;
            if (flags == 0) continue;
            U8(packed, track + 1);
            U8(packed, flags);
            if (flags & 0x01) U8(packed, (cell.octave << 4) | (cell.note & 15));
            if (flags & 0x02) U8(packed, cell.instrument);
            if (flags & 0x04) {
                U8(packed, cell.command1);
                U8(packed, cell.parameter1);
            }
            if (flags & 0x10) {
                U8(packed, cell.command2);
                U8(packed, cell.parameter2);
            }
        }
        U8(packed, 0);
    }
    return packed;
}

Bytes EnvelopeRecord(const Envelope &envelope) {
    Bytes record;
    uint8_t flags = 0x01;
    if (envelope.sustain >= 0) flags |= 0x02;
    if (envelope.loopStart >= 0) flags |= 0x04;
    U16(record, envelope.instrument);
    U8(record, flags);
    U8(record, static_cast<uint32_t>(envelope.points.size() - 1));
    U8(record, std::max(envelope.sustain, 0));
    U8(record, std::max(envelope.loopStart, 0));
    U8(record, std::max(envelope.loopEnd, 0));
    U8(record, 0); // second sustain point: unused
    for (size_t i = 0; i < 32; ++i) {
        EnvelopePoint point = i < envelope.points.size() ? envelope.points[i] : EnvelopePoint{};
        U16(record, point.position);
        U16(record, static_cast<uint16_t>(point.value));
    }
    return record;
}

Bytes Envelopes(const std::vector<Envelope> &envelopes) {
    Bytes content;
    U16(content, static_cast<uint32_t>(envelopes.size()));
    for (const Envelope &envelope : envelopes) {
        Bytes record = EnvelopeRecord(envelope);
        content.insert(content.end(), record.begin(), record.end());
    }
    return content;
}

} // namespace

std::vector<uint8_t> WriteModule(const Module &module) {
    Bytes file = {'D', 'B', 'M', '0', 3, 0, 0, 0};

    Bytes name;
    Text(name, module.name, 44);
    AddChunk(file, "NAME", name);

    Bytes info;
    U16(info, static_cast<uint32_t>(module.instruments.size()));
    U16(info, static_cast<uint32_t>(module.samples.size()));
    U16(info, static_cast<uint32_t>(module.songs.size()));
    U16(info, static_cast<uint32_t>(module.patterns.size()));
    U16(info, static_cast<uint32_t>(module.tracks));
    AddChunk(file, "INFO", info);

    Bytes songs;
    for (const Song &song : module.songs) {
        Text(songs, song.name, 44);
        U16(songs, static_cast<uint32_t>(song.orders.size()));
        for (uint16_t order : song.orders)
            U16(songs, order);
    }
    AddChunk(file, "SONG", songs);

    Bytes instruments;
    for (const Instrument &instrument : module.instruments) {
        Text(instruments, instrument.name, 30);
        U16(instruments, instrument.sample);
        U16(instruments, instrument.volume);
        U32(instruments, instrument.c3Frequency);
        U32(instruments, instrument.loopStart);
        U32(instruments, instrument.loopLength);
        U16(instruments, static_cast<uint16_t>(instrument.panning));
        U16(instruments, instrument.flags);
    }
    AddChunk(file, "INST", instruments);

    if (!module.volumeEnvelopes.empty()) AddChunk(file, "VENV", Envelopes(module.volumeEnvelopes));
    if (!module.panningEnvelopes.empty()) {
        AddChunk(file, "PENV", Envelopes(module.panningEnvelopes));
    }

    Bytes patterns;
    for (const Pattern &pattern : module.patterns) {
        Bytes packed = PackPattern(pattern, module.tracks);
        U16(patterns, static_cast<uint32_t>(pattern.rows));
        U32(patterns, static_cast<uint32_t>(packed.size()));
        patterns.insert(patterns.end(), packed.begin(), packed.end());
    }
    AddChunk(file, "PATT", patterns);

    Bytes samples;
    for (const Sample &sample : module.samples) {
        U32(samples, sample.bits == 8 ? 1 : 2);
        U32(samples, static_cast<uint32_t>(sample.frames.size()));
        for (int16_t frame : sample.frames) {
            if (sample.bits == 8) {
                U8(samples, static_cast<uint8_t>(frame));
            } else {
                U16(samples, static_cast<uint16_t>(frame));
            }
        }
    }
    AddChunk(file, "SMPL", samples);

    Bytes dspe;
    U16(dspe, static_cast<uint32_t>(module.tracks));
    for (int track = 0; track < module.tracks; ++track) {
        bool on = track < static_cast<int>(module.echo.tracks.size()) && module.echo.tracks[track];
        U8(dspe, on ? 0 : 1); // a mask byte of 0 switches the echo on
    }
    U16(dspe, module.echo.delay);
    U16(dspe, module.echo.feedback);
    U16(dspe, module.echo.mix);
    U16(dspe, module.echo.cross);
    AddChunk(file, "DSPE", dspe);
    return file;
}

} // namespace dbmfile
