/*
 * Keeps one line of text up to date on standard error. ProgressLine and FilesLine compose the text
 * and pass it to the StatusLine each holds, which draws it over the old one. StatusLine remembers
 * whether text is showing, so clearing twice, or clearing a disabled line, writes nothing.
 */
#include "host/dbmplay/progress_line.h"

#include "host/dbmplay/text_format.h"
#include "host/dbmplay/time_format.h"

#include <cstdio>

namespace dbmplay {

void StatusLine::Show(const std::string &text) {
    if (!enabled_) return;
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void StatusLine::Clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

ProgressLine::ProgressLine(bool enabled, std::string label, uint32_t rate)
    : line_(enabled), label_(std::move(label)), rate_(rate),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void ProgressLine::Update(int64_t frames, double songShare) {
    if (!line_.enabled()) return;
    auto now = std::chrono::steady_clock::now();
    // The wait applies only while a line is showing, so the first update draws at once.
    if (line_.shown() && now - lastDraw_ < std::chrono::milliseconds(200)) return;
    lastDraw_ = now;
    double elapsed = std::chrono::duration<double>(now - start_).count();
    double audio = static_cast<double>(frames) / rate_;
    std::string share = songShare >= 0 ? Printf("%3.0f%%", songShare * 100.0) : "tail";
    // The first 0.05 s show no speed, as so short a time gives a meaningless ratio. Later, 10 s of
    // audio after 2 s reads 5.0x.
    std::string speed = elapsed > 0.05 ? Printf("  %.1fx real time", audio / elapsed) : "";
    line_.Show(label_ + "  " + share + "  " + FormatClock(audio) + " rendered in " +
               Printf("%.1f s", elapsed) + speed);
}

FilesLine::FilesLine(bool enabled, size_t total)
    : line_(enabled), total_(total), start_(std::chrono::steady_clock::now()) {}

void FilesLine::Started() {
    ++running_;
    Draw();
}

void FilesLine::Done() {
    // Needs an earlier Started: the count is unsigned and would wrap below zero.
    --running_;
    ++done_;
    Draw();
}

void FilesLine::Draw() {
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    line_.Show(
        Printf("%zu of %zu files rendered, %zu at work, %.1f s", done_, total_, running_, elapsed));
}

} // namespace dbmplay
