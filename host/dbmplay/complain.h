// How dbmplay reports a problem with one of its inputs.
#pragma once

#include <cstdio>
#include <string>

namespace dbmplay {

// Prints "dbmplay: PATH: MESSAGE" on standard error.
inline void Complain(const std::string &path, const std::string &message) {
    std::fprintf(stderr, "dbmplay: %s: %s\n", path.c_str(), message.c_str());
}

} // namespace dbmplay
