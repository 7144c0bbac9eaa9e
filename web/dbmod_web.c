/* What web/dbmod.js needs of the WebAssembly module beside the library's own functions: blocks
 * of the module's memory for what it passes in and out, and where the fields of the library's
 * records lie on this target, so that the JavaScript reads them without a layout of its own. */
#include "lib/dbmod.h"

#include <stdlib.h>

/* size zero-filled bytes (size above 0), or 0 when memory runs out. */
__attribute__((export_name("dbmod_web_alloc"))) void *dbmod_web_alloc(size_t size) {
    return calloc(size, 1);
}

/* Gives back a block of dbmod_web_alloc; 0 is ignored. */
__attribute__((export_name("dbmod_web_free"))) void dbmod_web_free(void *block) {
    free(block);
}

#define DBMOD_WEB_FIELD(record, field) (int32_t) offsetof(record, field)

/* Sizes and byte offsets of the records, in the order dbmod.js names them (Layout there); the
 * table ends with -1. */
static const int32_t layout[] = {
    (int32_t)sizeof(dbmod_load_report),
    DBMOD_WEB_FIELD(dbmod_load_report, error),
    DBMOD_WEB_FIELD(dbmod_load_report, message),
    DBMOD_WEB_FIELD(dbmod_load_report, truncated),
    (int32_t)sizeof(dbmod_module_info),
    DBMOD_WEB_FIELD(dbmod_module_info, version),
    DBMOD_WEB_FIELD(dbmod_module_info, patterns),
    DBMOD_WEB_FIELD(dbmod_module_info, instruments),
    DBMOD_WEB_FIELD(dbmod_module_info, samples),
    (int32_t)sizeof(dbmod_instrument_info),
    DBMOD_WEB_FIELD(dbmod_instrument_info, name),
    DBMOD_WEB_FIELD(dbmod_instrument_info, sample),
    DBMOD_WEB_FIELD(dbmod_instrument_info, volume),
    DBMOD_WEB_FIELD(dbmod_instrument_info, c3_frequency),
    (int32_t)sizeof(dbmod_cell),
    DBMOD_WEB_FIELD(dbmod_cell, note),
    DBMOD_WEB_FIELD(dbmod_cell, octave),
    DBMOD_WEB_FIELD(dbmod_cell, instrument),
    DBMOD_WEB_FIELD(dbmod_cell, command1),
    DBMOD_WEB_FIELD(dbmod_cell, parameter1),
    DBMOD_WEB_FIELD(dbmod_cell, command2),
    DBMOD_WEB_FIELD(dbmod_cell, parameter2),
    (int32_t)sizeof(dbmod_position),
    DBMOD_WEB_FIELD(dbmod_position, song),
    DBMOD_WEB_FIELD(dbmod_position, order),
    DBMOD_WEB_FIELD(dbmod_position, pattern),
    DBMOD_WEB_FIELD(dbmod_position, row),
    DBMOD_WEB_FIELD(dbmod_position, tick),
    DBMOD_WEB_FIELD(dbmod_position, speed),
    DBMOD_WEB_FIELD(dbmod_position, tempo),
    DBMOD_WEB_FIELD(dbmod_position, in_song),
    DBMOD_WEB_FIELD(dbmod_position, frame),
    DBMOD_WEB_FIELD(dbmod_position, song_frame),
    (int32_t)sizeof(dbmod_row_start),
    DBMOD_WEB_FIELD(dbmod_row_start, frame),
    DBMOD_WEB_FIELD(dbmod_row_start, order),
    DBMOD_WEB_FIELD(dbmod_row_start, pattern),
    DBMOD_WEB_FIELD(dbmod_row_start, row),
    DBMOD_WEB_FIELD(dbmod_row_start, speed),
    DBMOD_WEB_FIELD(dbmod_row_start, tempo),
    -1,
};

/* The layout table above. */
__attribute__((export_name("dbmod_web_layout"))) const int32_t *dbmod_web_layout(void) {
    return layout;
}
