/*
 * Turns the dense Module description into the sparse specs of the DBM writer and returns the bytes
 * the writer builds from them. WriteModule fills one layout, sending the patterns through
 * PatternSpecOf and both envelope lists through EnvelopesOf, and names the chunks in layout.order
 * as it goes. It relies on the caller for grids of rows x tracks cells and for at least one point
 * in each envelope.
 */
#include "tools/dbm_file.h"

#include "tests/support/dbm_writer.h"

#include <algorithm>

namespace dbmfile {

namespace {

// The cells of a pattern that hold anything, each with the fields it stores: a note (with its
// octave), an instrument, and each effect column as a pair.
dbmtest::PatternSpec PatternSpecOf(const Pattern &pattern, int tracks) {
    dbmtest::PatternSpec layout;
    layout.rowCount = static_cast<uint16_t>(pattern.rows);
    for (int row = 0; row < pattern.rows; ++row) {
        for (int track = 0; track < tracks; ++track) {
            const Cell &cell = pattern.cells[static_cast<size_t>(row) * tracks + track];
            int flags = 0;
            // The octave decides, not the note, because note 0 is the semitone C: note 0 with
            // octave 4 is a real C-4, while octave 0 means no note.
            if (cell.octave != 0) flags |= 0x01;
            if (cell.instrument != 0) flags |= 0x02;
            // Either half being set stores the whole pair, so command 0 with parameter 0x37 is
            // kept. A cell with a note, an instrument and this pair gets flags 0x0F.
            if (cell.command1 != 0 || cell.parameter1 != 0) flags |= 0x0C;
            if (cell.command2 != 0 || cell.parameter2 != 0) flags |= 0x30;
            if (flags == 0) continue;
            layout.cells.push_back({static_cast<uint16_t>(row), static_cast<uint8_t>(track),
                                    cell.note, cell.octave, cell.instrument, cell.command1,
                                    cell.parameter1, cell.command2, cell.parameter2, flags});
        }
    }
    return layout;
}

// Translates the -1 markers of the dense form into flag bits: 0x02 for a sustain point, 0x04 for a
// loop, next to 0x01, which is set on every envelope. Sustain 2 without a loop gives flags 0x03.
dbmtest::EnvelopeChunkSpec EnvelopesOf(const std::vector<Envelope> &envelopes) {
    dbmtest::EnvelopeChunkSpec chunk;
    for (const Envelope &envelope : envelopes) {
        dbmtest::EnvelopeSpec layout;
        layout.instrument = envelope.instrument;
        layout.flags = 0x01;
        if (envelope.sustain >= 0) layout.flags |= 0x02;
        if (envelope.loopStart >= 0) layout.flags |= 0x04;
        // The index of the last point, not the count: four points give 3.
        layout.lastPoint = static_cast<uint8_t>(envelope.points.size() - 1);
        // An absent point becomes 0, since -1 would turn into 255 in a byte; the flags tell it
        // from a real point 0.
        layout.sustainA = static_cast<uint8_t>(std::max(envelope.sustain, 0));
        layout.loopStart = static_cast<uint8_t>(std::max(envelope.loopStart, 0));
        layout.loopEnd = static_cast<uint8_t>(std::max(envelope.loopEnd, 0));
        for (size_t i = 0; i < envelope.points.size() && i < layout.points.size(); ++i)
            layout.points[i] = {envelope.points[i].position, envelope.points[i].value};
        chunk.envelopes.push_back(layout);
    }
    return chunk;
}

} // namespace

std::vector<uint8_t> WriteModule(const Module &module) {
    using dbmtest::ChunkKind;
    dbmtest::ModuleSpec layout;
    layout.name = module.name;
    layout.trackCount = static_cast<uint16_t>(module.tracks);
    for (const Song &song : module.songs)
        layout.songs.push_back({song.name, song.orders, std::nullopt});
    for (const Instrument &instrument : module.instruments) {
        layout.instruments.push_back({instrument.name, instrument.sample, instrument.volume,
                                      instrument.c3Frequency, instrument.loopStart,
                                      instrument.loopLength, instrument.panning, instrument.flags});
    }
    for (const Sample &sample : module.samples) {
        dbmtest::SampleSpec entry;
        entry.flags = sample.bits == 8 ? 1 : 2;
        entry.frames.assign(sample.frames.begin(), sample.frames.end());
        layout.samples.push_back(entry);
    }
    for (const Pattern &pattern : module.patterns)
        layout.patterns.push_back(PatternSpecOf(pattern, module.tracks));
    layout.order = {{ChunkKind::Name}, {ChunkKind::Info}, {ChunkKind::Song}, {ChunkKind::Inst}};
    // An envelope chunk is listed only when its spec is filled, so the two must be set together.
    if (!module.volumeEnvelopes.empty()) {
        layout.volumeEnvelopes = EnvelopesOf(module.volumeEnvelopes);
        layout.order.push_back({ChunkKind::Venv});
    }
    if (!module.panningEnvelopes.empty()) {
        layout.panningEnvelopes = EnvelopesOf(module.panningEnvelopes);
        layout.order.push_back({ChunkKind::Penv});
    }
    dbmtest::DspeSpec dspe;
    // Runs over the module's tracks, not the echo flags, so the mask gets one byte per track. With
    // four tracks and only {true} given it is 0, 1, 1, 1.
    for (int track = 0; track < module.tracks; ++track) {
        bool on = track < static_cast<int>(module.echo.tracks.size()) && module.echo.tracks[track];
        dspe.mask.push_back(on ? 0 : 1); // a mask byte of 0 switches the echo on
    }
    dspe.delay = module.echo.delay;
    dspe.feedback = module.echo.feedback;
    dspe.mix = module.echo.mix;
    dspe.cross = module.echo.cross;
    layout.dspe = dspe;
    layout.order.insert(layout.order.end(),
                        {{ChunkKind::Patt}, {ChunkKind::Smpl}, {ChunkKind::Dspe}});
    return dbmtest::BuildModule(layout);
}

} // namespace dbmfile
