#include "host/dbmplay/progress_line.h"

#include <cstdio>

namespace dbmplay {

ProgressLine::ProgressLine(bool enabled, std::string label, uint32_t rate)
    : enabled_(enabled), label_(std::move(label)), rate_(rate),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

ProgressLine::~ProgressLine() {
    Finish();
}

void ProgressLine::Update(int64_t frames, double songShare) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
    lastDraw_ = now;
    double elapsed = std::chrono::duration<double>(now - start_).count();
    double audio = static_cast<double>(frames) / rate_;
    char share[16];
    if (songShare >= 0) {
        std::snprintf(share, sizeof share, "%3.0f%%", songShare * 100.0);
    } else {
        std::snprintf(share, sizeof share, "tail");
    }
    char speed[32] = "";
    if (elapsed > 0.05) std::snprintf(speed, sizeof speed, "  %.1fx real time", audio / elapsed);
    std::fprintf(stderr, "\r\033[K%s  %s  %d:%02d rendered in %.1f s%s", label_.c_str(), share,
                 static_cast<int>(audio) / 60, static_cast<int>(audio) % 60, elapsed, speed);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::Finish() {
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}

} // namespace dbmplay

namespace dbmplay {

FilesLine::FilesLine(bool enabled, size_t total)
    : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()) {}

void FilesLine::Started() {
    ++running_;
    Draw();
}

void FilesLine::Done() {
    --running_;
    ++done_;
    Draw();
}

void FilesLine::Clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

void FilesLine::Draw() {
    if (!enabled_) return;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "\r\033[K%zu of %zu files rendered, %zu at work, %.1f s", done_, total_,
                 running_, elapsed);
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace dbmplay
