#pragma once

#include <string>

namespace vimora::cli {

// One line on stderr, redrawn in place: a bar with the percent, or a short status text.
// Draws nothing when stderr is not a terminal, so that logs and pipes stay clean.
class ProgressBar {
 public:
  ProgressBar();   // on when stderr is a terminal
  ~ProgressBar();  // ends the line
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Percent(int percent);
  void Status(const std::string& text);
  // Ends the line, so that a message can follow on a line of its own.
  void Finish();

 private:
  void Draw(const std::string& line);

  bool enabled_ = false;
  bool drawn_ = false;
  int lastPercent_ = -1;
  size_t lastWidth_ = 0;
};

}  // namespace vimora::cli
