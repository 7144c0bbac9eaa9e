// dbm_write_peer_modules DIR: writes the benchmark's busy modules of 4, 8, 16 and 32 tracks,
// each without and with the shared echo on every track, into DIR as busyNN.dbm and
// busyNN-echo.dbm, for bench/peers.py to render with dbmplay and with other players.
#include "bench/bench_modules.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dbm_write_peer_modules DIR\n");
        return 2;
    }
    for (uint16_t tracks : {4, 8, 16, 32}) {
        for (bool echo : {false, true}) {
            char name[32];
            std::snprintf(name, sizeof name, "/busy%02u%s.dbm", unsigned(tracks),
                          echo ? "-echo" : "");
            const std::string path = std::string(argv[1]) + name;
            const dbmtest::Bytes bytes = dbmtest::BuildModule(dbmbench::BusyModule(tracks, echo));
            std::FILE *file = std::fopen(path.c_str(), "wb");
            if (file == nullptr) {
                std::perror(path.c_str());
                return 1;
            }
            const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            if (std::fclose(file) != 0 || !written) {
                std::perror(path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
