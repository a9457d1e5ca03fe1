/*
 * Percent and Status each build a line and pass it to Draw, which overwrites the last one from its
 * start; Finish ends that line and resets what was remembered, so that a later call begins anew.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>

#include "platform/files.h"

namespace vimora::cli {

ProgressBar::ProgressBar() : enabled_(StandardErrorIsTerminal()) {}

ProgressBar::~ProgressBar() {
  Finish();
}

void ProgressBar::Percent(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (!enabled_ || percent == lastPercent_) return;
  lastPercent_ = percent;
  constexpr int kWidth = 40;
  // Rounded down, so the bar is full only at 100: 99 * 40 / 100 gives 39.
  const int filled = percent * kWidth / 100;
  std::string line = "Making GIF [";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kWidth - filled), '.');
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  line += tail;
  Draw(line);
}

void ProgressBar::Status(const std::string& text) {
  if (!enabled_) return;
  // Forgets the percent, so that the same one is drawn again after this text.
  lastPercent_ = -1;
  Draw(text);
}

void ProgressBar::Finish() {
  if (!enabled_ || !drawn_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  drawn_ = false;
  lastPercent_ = -1;
  lastWidth_ = 0;
}

void ProgressBar::Draw(const std::string& line) {
  // Blank out what is left of a longer previous line.
  std::string padded = line;
  if (padded.size() < lastWidth_) padded.append(lastWidth_ - padded.size(), ' ');
  lastWidth_ = line.size();
  std::fprintf(stderr, "\r%s", padded.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace vimora::cli
