// printf-style formatting into a std::string, for the lines dbmplay prints and draws.
#pragma once

#include <cstdio>
#include <string>

namespace dbmplay {

// What snprintf makes of format and values, as a string of at most 511 characters.
std::string Printf(const char *format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

} // namespace dbmplay
